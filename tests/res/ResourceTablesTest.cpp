// Consistency of the resource tables: what the windows built from them rely on.

#include "res/DialogTemplates.h"
#include "res/Images.h"
#include "res/Menus.h"
#include "res/ResourceIds.h"
#include "res/Strings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>
#include <string>

namespace {

using shell::ControlKind;

// Walks the static dialog, menu, tray and picture tables through their res::Find functions and
// checks rules that the compiler cannot. The dialog tests go through the ids listed here, so a new
// dialog is covered only once its id is added. Failed lookups of required entries end a test
// before the entry is used, and most messages name the table position at fault.
const int kDialogIds[] = {IDD_ABOUT, IDD_LOG_WINDOW, IDD_SETTINGS};

TEST(DialogTemplates, ControlsAreSoundForTheWindowsBuiltFromThem)
{
    for (int dialogId : kDialogIds) {
        const shell::DialogTemplate* dialog = res::FindDialogTemplate(dialogId);
        ASSERT_NE(dialog, nullptr) << dialogId;
        EXPECT_EQ(dialog->id, dialogId);
        std::set<int> ids;
        for (std::size_t i = 0; i < dialog->controls.size(); ++i) {
            const shell::ControlTemplate& control = dialog->controls[i];
            const std::string where = "dialog " + std::to_string(dialogId) + ", control " + std::to_string(i);
            // IDC_STATIC may occur many times in one dialog; any other id must be unique within
            // it, though another dialog may use it again.
            if (control.id != IDC_STATIC) {
                EXPECT_TRUE(ids.insert(control.id).second) << where << ": id " << control.id << " repeated";
            }
            // The far edges may touch the dialog's border: x 10 with width 90 fits a dialog 100
            // wide, width 91 does not. Empty rectangles fail too.
            const auto& r = control.rect;
            EXPECT_TRUE(r.x >= 0 && r.y >= 0 && r.width > 0 && r.height > 0 && r.x + r.width <= dialog->width
                        && r.y + r.height <= dialog->height)
                << where << " lies outside the dialog";
            // The kind decides which table imageId is looked up in, so an icon's id in a Bitmap
            // control fails even though the picture exists.
            switch (control.kind) {
            case ControlKind::Icon:
                EXPECT_NE(res::FindIconXpm(control.imageId), nullptr) << where << ": no icon " << control.imageId;
                break;
            case ControlKind::Bitmap:
                EXPECT_NE(res::FindBitmapXpm(control.imageId), nullptr) << where << ": no bitmap " << control.imageId;
                break;
            default:
                EXPECT_EQ(control.imageId, 0) << where << ": only icons and bitmaps show an image";
            }
        }
    }
}

// The log view is exchanged with the radio group that starts at "SMTP": a group must hold radio
// buttons only, or the exchange would count other controls as members.
TEST(DialogTemplates, RadioGroupsHoldOnlyRadioButtons)
{
    for (int dialogId : kDialogIds) {
        // Dereferenced without a check: each listed id must have a template, which the test above
        // asserts.
        const auto controls = res::FindDialogTemplate(dialogId)->controls;
        bool inRadioGroup = false;
        for (std::size_t i = 0; i < controls.size(); ++i) {
            const bool isRadio = controls[i].kind == ControlKind::RadioButton;
            // A control with kGroupStart ends the group before it and opens a new one, which is a
            // radio group only if that control is itself a radio button. Controls without the flag
            // join the open group. So radio, radio, label fails at the label unless the label
            // carries the flag.
            if (controls[i].styles & shell::kGroupStart)
                inRadioGroup = isRadio;
            else if (inRadioGroup)
                EXPECT_TRUE(isRadio) << "dialog " << dialogId << ", control " << i << " joins a radio group";
            else
                EXPECT_FALSE(isRadio) << "dialog " << dialogId << ", control " << i << " is a radio button outside a group";
        }
    }
}

TEST(TrayMenu, DoubleClickRunsOpenLogAndEveryCommandGoesToTheOwner)
{
    const shell::MenuTemplate* menu = res::FindMenu(IDR_TRAY);
    ASSERT_NE(menu, nullptr);
    // Fatal, because items[0] is read next.
    ASSERT_FALSE(menu->items.empty());
    EXPECT_EQ(menu->items[0].commandId, ID_OPEN_LOG) << "a double-click runs the first item";
    std::set<UINT> commands;
    for (std::size_t i = 0; i < menu->items.size(); ++i) {
        const shell::MenuItem& item = menu->items[i];
        if (item.isSeparator) {
            // The order of the conditions matters: i > 0 comes first, so items[i - 1] is never
            // read with a wrapped index. A separator at either end, or right after another one,
            // fails.
            EXPECT_TRUE(i > 0 && i + 1 < menu->items.size() && !menu->items[i - 1].isSeparator)
                << "item " << i << ": separators only between commands";
            continue;
        }
        EXPECT_GE(item.commandId, kFirstApplicationCommand) << "item " << i;
        // Duplicates are caught here, since the set compared at the end would hide them.
        EXPECT_TRUE(commands.insert(item.commandId).second) << "item " << i << " repeats a command";
        EXPECT_GT(std::strlen(item.text), 0u) << "item " << i;
    }
    // An exact match: adding or removing a tray command means changing this list too.
    EXPECT_EQ(commands, (std::set<UINT>{ID_OPEN_LOG, ID_ABOUT, ID_SHUTDOWN, ID_SETTINGS}));
}

// Each tray state shows the icon and the string of one id; the tip holds 63 characters. Its
// pictures are its own (shell_tests checks what they look like).
TEST(TrayStates, EachStateHasItsIconAndATipThatFits)
{
    std::set<std::string> names;
    for (int state : {IDI_MAIL, IDI_BUSY, IDI_EMPTY}) {
        const char* name = res::FindTrayIconName(state);
        ASSERT_NE(name, nullptr) << state;
        // The set holds strings, so two states with equal names fail even if the names lie at
        // different addresses.
        EXPECT_TRUE(names.insert(name).second) << state << " shares the pictures of another state";
        const char* tip = res::FindResourceString(static_cast<unsigned>(state));
        ASSERT_NE(tip, nullptr) << state;
        // strlen counts bytes, so a tip with multi-byte characters reaches the limit before it has
        // 63 characters.
        EXPECT_LE(std::strlen(tip), 63u) << state;
    }
    EXPECT_EQ(res::FindResourceString(IDR_TRAY), nullptr) << "the tip stays empty until the first state";
    EXPECT_EQ(res::FindIconXpm(IDB_LOGO), nullptr) << "the logo is a bitmap, not an icon";
    EXPECT_EQ(res::FindTrayIconName(IDI_APP), nullptr) << "the window icon is no tray state";
}

// A hand-edited XPM with a row of the wrong width, a colour defined twice or a pixel of an
// undefined colour is drawn wrong or refused by the image loader.
TEST(Images, EveryPictureIsAWellFormedXpmOfItsSize)
{
    const struct {
        const char* name;
        const char* const* xpm;
        int width;
        int height;
    } cases[] = {
        {"icon 128", res::FindIconXpm(IDI_APP), 32, 32},
        {"bitmap 133", res::FindBitmapXpm(IDB_LOGO), 96, 22},
    };
    for (const auto& c : cases) {
        ASSERT_NE(c.xpm, nullptr) << c.name;
        // The first string of an XPM holds width, height, number of colours and characters per
        // pixel, as in "32 32 3 1". The colour lines follow, then one string per pixel row.
        std::istringstream header(c.xpm[0]);
        int width = 0, height = 0, colours = 0, charsPerPixel = 0;
        header >> width >> height >> colours >> charsPerPixel;
        // Fails if any of the four numbers is missing or malformed; the loops below take their
        // bounds from them.
        ASSERT_TRUE(header) << c.name;
        EXPECT_EQ(width, c.width) << c.name;
        EXPECT_EQ(height, c.height) << c.name;
        // The checks below rely on this: a colour's key is line[0], and a row has as many
        // characters as pixels.
        ASSERT_EQ(charsPerPixel, 1) << c.name;

        std::set<char> defined;
        int opaque = 0;
        for (int i = 1; i <= colours; ++i) {
            const std::string line = c.xpm[i];
            // One key character, the three of " c " and at least one for the colour make five.
            ASSERT_GE(line.size(), 5u) << c.name << ", colour " << i;
            EXPECT_TRUE(defined.insert(line[0]).second) << c.name << ", colour " << i << " defined twice";
            EXPECT_EQ(line.substr(1, 3), " c ") << c.name << ", colour " << i;
            // "None" is the transparent colour and does not count towards the limit of 16.
            if (line.substr(4) != "None")
                ++opaque;
        }
        EXPECT_LE(opaque, 16) << c.name << " has more than 16 colours";
        for (int row = 0; row < height; ++row) {
            // Rows start after the header and the colour lines: with 3 colours, row 0 is string 4.
            const std::string pixels = c.xpm[1 + colours + row];
            ASSERT_EQ(pixels.size(), static_cast<std::size_t>(width)) << c.name << ", row " << row;
            for (char pixel : pixels)
                ASSERT_TRUE(defined.count(pixel)) << c.name << ", row " << row << ": colour '" << pixel << "'";
        }
    }
}

}  // namespace
