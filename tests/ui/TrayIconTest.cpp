// CTrayIcon against a recording stand-in of the shell's notify-icon call.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QAction>
#include <QCursor>
#include <QKeyEvent>
#include <QMenu>
#include <QApplication>

#include "res/ResourceIds.h"
#include "shell/Resources.h"
#include "ui/DesktopHarness.h"
#include "ui/LogWindow.h"
#include "ui/TrayIcon.h"

namespace {

using shell::NIF_ICON;
using shell::NIF_MESSAGE;
using shell::NIF_TIP;
using shell::NIM_ADD;
using shell::NIM_DELETE;
using shell::NIM_MODIFY;

// An owner that keeps the commands it is sent.
class CommandWindow : public platform::Window {
public:
    std::vector<UINT> commands;

protected:
    // Every message is reported as handled with result 0, so none goes on to default handling;
    // only the ids of WM_COMMAND are kept.
    bool OnMessage(UINT message, WPARAM wParam, LPARAM, LRESULT& result) override
    {
        if (message == WM_COMMAND)
            commands.push_back(platform::CommandIdOf(wParam));
        result = 0;
        return true;
    }
};

// Members are destroyed in reverse order, so `tray` goes first. That matters because its
// destructor removes an icon still shown, which needs both the recorder and the owner alive.
struct TrayIconTest : testing::Test {
    testsupport::RecordingShell shell;
    CommandWindow owner;
    CTrayIcon tray;

    // Init sets the icon id, which is also the id of the menu, and BindWindow sets where
    // notifications and menu commands go.
    void Bind()
    {
        tray.Init(IDR_TRAY);
        tray.BindWindow(&owner, WM_TRAY_NOTIFY);
    }
};

// Init returns the length of the string it loaded, 0 when the id has none, and a second Init
// replaces both id and tip. It only fills the record: the shell hears nothing until an icon is
// shown.
TEST_F(TrayIconTest, InitLoadsTheStringOfTheIdAsTip)
{
    EXPECT_EQ(tray.Init(IDR_TRAY), 0);  // there is no string 133
    EXPECT_STREQ(tray.Record().szTip, "");
    EXPECT_EQ(tray.Record().cbSize, 88u);
    EXPECT_EQ(tray.Record().uID, 133u);

    EXPECT_EQ(tray.Init(IDI_EMPTY), static_cast<int>(std::string("Your Mailnook is empty.").size()));
    EXPECT_STREQ(tray.Record().szTip, "Your Mailnook is empty.");
    EXPECT_TRUE(shell.calls.empty());
}

// The operation follows from whether the record holds an icon: none yet means add, one already
// there means modify, and a state of 0 means delete. A null tip is replaced by the string resource
// with the icon's id, as the IDI_BUSY call shows.
TEST_F(TrayIconTest, TheStatesAddThenModifyAndTheRemovalDeletes)
{
    Bind();
    EXPECT_TRUE(tray.ShowResourceIcon(IDI_MAIL, "There are 3 message(s) pending"));
    EXPECT_TRUE(tray.ShowResourceIcon(IDI_BUSY, nullptr));
    EXPECT_TRUE(tray.ShowResourceIcon(0, nullptr));

    // Stops the test here if the number of calls is wrong, since the loop below indexes three of
    // them.
    ASSERT_EQ(shell.calls.size(), 3u);
    struct Expected {
        UINT operation;
        UINT flags;
        shell::HICON icon;
        std::string tip;
    };
    const Expected expected[] = {
        {NIM_ADD, NIF_ICON | NIF_TIP | NIF_MESSAGE, shell::LoadIconResource(IDI_MAIL), "There are 3 message(s) pending"},
        {NIM_MODIFY, NIF_ICON | NIF_TIP | NIF_MESSAGE, shell::LoadIconResource(IDI_BUSY), "A connection is in progress."},
        // The removal still names the last icon and tip, like the record it is made from.
        {NIM_DELETE, NIF_TIP | NIF_MESSAGE, shell::LoadIconResource(IDI_BUSY), "A connection is in progress."},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        const testsupport::ShellCall& call = shell.calls[i];
        EXPECT_EQ(call.operation, expected[i].operation) << "call " << i;
        EXPECT_EQ(call.record.uFlags, expected[i].flags) << "call " << i;
        EXPECT_EQ(call.record.hIcon, expected[i].icon) << "call " << i;
        EXPECT_EQ(call.Tip(), expected[i].tip) << "call " << i;
        EXPECT_EQ(call.record.hWnd, &owner) << "call " << i;
        EXPECT_EQ(call.record.uID, 133u) << "call " << i;
        EXPECT_EQ(call.record.uCallbackMessage, WM_TRAY_NOTIFY) << "call " << i;
    }
    // If the icon failed to load, the comparisons above would match null with null and prove
    // nothing.
    EXPECT_NE(expected[0].icon, nullptr);
    // The record must drop its icon after the delete, or the next state would modify an icon that
    // is gone.
    EXPECT_EQ(tray.Record().hIcon, nullptr);
}

// Removal with nothing shown counts as success, and the tip passed along with it is not stored.
TEST_F(TrayIconTest, RemovingWhenNoneIsShownMakesNoCall)
{
    Bind();
    EXPECT_TRUE(tray.ShowResourceIcon(0, "ignored"));
    EXPECT_TRUE(tray.ShowIcon(nullptr, nullptr));
    EXPECT_TRUE(shell.calls.empty());
    EXPECT_STREQ(tray.Record().szTip, "");
}

// Three ways to lack a callback: no window bound yet, a null window, and a message of 0. In each
// the icon is still shown, only without NIF_MESSAGE.
TEST_F(TrayIconTest, WithoutABoundWindowTheCallsCarryNoCallback)
{
    tray.Init(IDR_TRAY);
    tray.ShowResourceIcon(IDI_EMPTY, nullptr);
    tray.BindWindow(nullptr, WM_TRAY_NOTIFY);
    tray.ShowResourceIcon(IDI_BUSY, nullptr);
    tray.BindWindow(&owner, 0);
    tray.ShowResourceIcon(IDI_EMPTY, nullptr);

    ASSERT_EQ(shell.calls.size(), 3u);
    for (const auto& call : shell.calls)
        EXPECT_EQ(call.record.uFlags & NIF_MESSAGE, 0u);
}

// 63 is the longest tip kept, so a tip of 64 characters loses its last one.
TEST_F(TrayIconTest, ATipIsCutTo63Characters)
{
    Bind();
    const std::string tip64(64, 'x');
    tray.ShowResourceIcon(IDI_MAIL, tip64.c_str());
    ASSERT_EQ(shell.calls.size(), 1u);
    EXPECT_EQ(shell.calls[0].Tip(), std::string(63, 'x'));
}

TEST_F(TrayIconTest, AFailedCallForgetsTheIconAndTheNextStateAddsItAgain)
{
    Bind();
    tray.ShowResourceIcon(IDI_MAIL, "There are 1 message(s) pending");
    // Only modifications are refused, so the first change of state fails while a later add can
    // succeed.
    shell.answer = [](UINT operation) { return operation != NIM_MODIFY; };
    EXPECT_FALSE(tray.ShowResourceIcon(IDI_BUSY, nullptr));
    // A failed call leaves no icon in the record, which is what turns the next state into an add.
    EXPECT_EQ(tray.Record().hIcon, nullptr);
    EXPECT_TRUE(tray.ShowResourceIcon(IDI_EMPTY, nullptr));

    shell.answer = [](UINT) { return false; };
    EXPECT_FALSE(tray.ShowResourceIcon(IDI_BUSY, nullptr));
    EXPECT_FALSE(tray.ShowResourceIcon(IDI_BUSY, nullptr));

    std::vector<UINT> operations;
    for (const auto& call : shell.calls)
        operations.push_back(call.operation);
    // The add works, the modify is refused, and the add after it works. Once everything is
    // refused, the shown icon is modified, and after that failure the last state tries an add.
    EXPECT_EQ(operations, (std::vector<UINT>{NIM_ADD, NIM_MODIFY, NIM_ADD, NIM_MODIFY, NIM_ADD}));
}

// An id without an icon acts as a removal, but its string is looked up first. As there is none,
// the tip becomes empty and the delete goes out without NIF_TIP.
TEST_F(TrayIconTest, AMissingIconResourceRemovesTheIconAfterTakingItsString)
{
    Bind();
    tray.ShowResourceIcon(IDI_MAIL, nullptr);
    EXPECT_TRUE(tray.ShowResourceIcon(IDR_TRAY, nullptr));  // no icon 133, no string 133
    ASSERT_EQ(shell.calls.size(), 2u);
    EXPECT_EQ(shell.calls[1].operation, NIM_DELETE);
    EXPECT_EQ(shell.calls[1].record.uFlags & NIF_TIP, 0u);
}

// The two calls are the add and the delete of `shown`; `neverShown` leaves scope in the same block
// and adds none.
TEST_F(TrayIconTest, DestructionRemovesAShownIconOnly)
{
    {
        CTrayIcon shown;
        shown.Init(IDR_TRAY);
        shown.BindWindow(&owner, WM_TRAY_NOTIFY);
        shown.ShowResourceIcon(IDI_EMPTY, nullptr);
        CTrayIcon neverShown;
        neverShown.Init(IDR_TRAY);
    }
    ASSERT_EQ(shell.calls.size(), 2u);
    EXPECT_EQ(shell.calls[1].operation, NIM_DELETE);
    EXPECT_EQ(shell.calls[1].record.hWnd, &owner);
    EXPECT_EQ(shell.calls[1].record.uID, 133u);
}

// A return of 0 means the notification was not acted on. The right button counts on release, so
// its press is in this list, and the left button counts only on a double click.
TEST_F(TrayIconTest, OtherIconsAndOtherMouseMessagesAreIgnored)
{
    Bind();
    struct Row {
        const char* name;
        WPARAM id;
        LPARAM mouse;
    };
    const Row rows[] = {
        {"another icon id", 134, WM_RBUTTONUP},
        {"the default-button query", 0, 0},
        {"single left click", 133, WM_LBUTTONUP},
        {"left press", 133, WM_LBUTTONDOWN},
        {"right press", 133, WM_RBUTTONDOWN},
        {"mouse move", 133, WM_MOUSEMOVE},
    };
    for (const Row& row : rows)
        EXPECT_EQ(tray.HandleNotification(row.id, row.mouse), 0) << row.name;
    EXPECT_TRUE(owner.commands.empty());
    // Besides sending no command, none of the rows may have left a menu open.
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

// The id matches the bound icon and the double click is one that is acted on, so only the lack of
// a menu can make the result 0.
TEST_F(TrayIconTest, AnIdWithoutAMenuIsIgnored)
{
    tray.Init(IDI_MAIL);
    tray.BindWindow(&owner, WM_TRAY_NOTIFY);
    EXPECT_EQ(tray.HandleNotification(IDI_MAIL, WM_LBUTTONDBLCLK), 0);
    EXPECT_TRUE(owner.commands.empty());
}

// The command is sent directly, with no popup handler installed here to close a menu.
TEST_F(TrayIconTest, ADoubleClickRunsTheFirstItemWithoutAMenu)
{
    Bind();
    EXPECT_EQ(tray.HandleNotification(IDR_TRAY, WM_LBUTTONDBLCLK), 1);
    EXPECT_EQ(owner.commands, std::vector<UINT>{ID_OPEN_LOG});
}

TEST_F(TrayIconTest, ReleasingTheRightButtonOpensTheMenuAtTheCursor)
{
    Bind();
    const QPoint cursor(120, 90);
    // The cursor is placed first because the menu takes its corner from it.
    QCursor::setPos(cursor);
    std::vector<std::string> items;
    std::string defaultItem;
    QPoint menuCorner;
    // This has to be set up before the notification is sent: the results are checked right after
    // that call, so the menu is opened, read and closed while it runs.
    testsupport::WhenPopupOpens([&](QWidget& popup) {
        // The cast to a reference throws if the popup is some other widget, so the code below
        // cannot misread it.
        auto& menu = dynamic_cast<QMenu&>(popup);
        menuCorner = menu.pos();
        for (QAction* action : menu.actions())
            items.push_back(action->isSeparator() ? "-" : action->text().toStdString());
        defaultItem = menu.defaultAction() != nullptr ? menu.defaultAction()->text().toStdString() : "";
        // Shutdown is chosen because it is not the default item, so the command received proves
        // that the selection was used.
        for (QAction* action : menu.actions()) {
            if (action->text() == QStringLiteral("Shutdown"))
                menu.setActiveAction(action);
        }
        // Return triggers the active item and closes the menu.
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(&menu, &enter);
    });

    EXPECT_EQ(tray.HandleNotification(IDR_TRAY, WM_RBUTTONUP), 1);

    EXPECT_EQ(items, (std::vector<std::string>{"Open Log...", "Settings...", "-", "Shutdown", "-", "About Mailnook..."}));
    EXPECT_EQ(defaultItem, "Open Log...");
    EXPECT_EQ(menuCorner, cursor);
    EXPECT_EQ(owner.commands, std::vector<UINT>{ID_SHUTDOWN});
}

// The result is still 1 because the notification was acted on: it tells that a menu was opened,
// not that an item was chosen.
TEST_F(TrayIconTest, ADismissedMenuSendsNothing)
{
    Bind();
    testsupport::WhenPopupOpens([](QWidget& popup) {
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&popup, &escape);
    });
    EXPECT_EQ(tray.HandleNotification(IDR_TRAY, WM_RBUTTONUP), 1);
    EXPECT_TRUE(owner.commands.empty());
}

}  // namespace
