/*
 * Holds the layouts of the about box, the log window and the settings dialog as constant tables
 * and looks one up by resource id. Each control table gives kind, id, text, styles, a rectangle as
 * left, top, width and height, and an image id or 0; kDialogs joins it to a title, size and window
 * styles. Controls that code must reach have an id unique within their table, while those sharing
 * IDC_STATIC cannot be told apart by id.
 */
#include "res/DialogTemplates.h"

#include "res/ResourceIds.h"

namespace res {
namespace {

constexpr const char* kFontName = "MS Sans Serif";
constexpr int kFontPointSize = 8;

// The two logs are one edit control each, stacked in the same place; only one is visible.
constexpr unsigned kLogStyles = shell::kMultiLine | shell::kReadOnly | shell::kAutoHScroll | shell::kVScroll | shell::kBorder | shell::kTabStop | shell::kGroupStart;

// The lower-case texts have ids of their own, so DDX_Text can replace them at run time. The
// "Version:" label ends at 45 + 29 = 74, just left of the version text at 75.
constexpr shell::ControlTemplate kAboutControls[] = {
    {shell::ControlKind::Icon, IDC_STATIC, "", 0, {10, 10, 18, 20}, IDI_APP},
    {shell::ControlKind::StaticText, IDC_DESCRIPTION, "description", shell::kLeftAligned | shell::kNoPrefix | shell::kGroupStart, {45, 5, 110, 8}, 0},
    {shell::ControlKind::StaticText, IDC_STATIC, "Version:", shell::kLeftAligned | shell::kGroupStart, {45, 15, 29, 8}, 0},
    {shell::ControlKind::StaticText, IDC_VERSION, "version", shell::kLeftAligned | shell::kNoPrefix | shell::kGroupStart, {75, 15, 69, 8}, 0},
    {shell::ControlKind::StaticText, IDC_COPYRIGHT, "copyright", shell::kLeftAligned | shell::kGroupStart, {45, 25, 120, 8}, 0},
    {shell::ControlKind::StaticText, IDC_COMMENTS, "comments", shell::kLeftAligned | shell::kGroupStart, {45, 35, 120, 8}, 0},
    {shell::ControlKind::DefaultPushButton, IDOK, "OK", shell::kTabStop | shell::kGroupStart, {175, 5, 50, 14}, 0},
    {shell::ControlKind::EtchedHorizontalLine, IDC_STATIC, "", 0, {2, 65, 233, 1}, 0},
    {shell::ControlKind::EtchedHorizontalLine, IDC_STATIC, "", 0, {2, 68, 233, 1}, 0},
    {shell::ControlKind::Bitmap, IDC_STATIC, "", 0, {7, 60, 64, 14}, IDB_LOGO},
};

// SMTP opens the radio group with kGroupStart, POP3 joins it by having none, and the log edit
// after them starts the next group. The order of the two buttons thus sets the positions DDX_Radio
// uses: 0 for SMTP, 1 for POP3. The "Settings..." button shares its command id with the tray
// menu's item.
constexpr shell::ControlTemplate kLogWindowControls[] = {
    {shell::ControlKind::Icon, IDC_STATIC, "", 0, {10, 2, 18, 20}, IDI_APP},
    {shell::ControlKind::StaticText, IDC_STATIC, "POP3 / SMTP Gateway Applet", 0, {45, 3, 125, 8}, 0},
    {shell::ControlKind::RadioButton, IDC_SHOW_SMTP, "SMTP", shell::kAutomatic | shell::kPushLike | shell::kGroupStart | shell::kTabStop, {200, 10, 39, 12}, 0},
    {shell::ControlKind::RadioButton, IDC_SHOW_POP3, "POP3", shell::kAutomatic | shell::kPushLike, {240, 10, 39, 12}, 0},
    {shell::ControlKind::Edit, IDC_SMTP_LOG, "", kLogStyles, {5, 25, 280, 155}, 0},
    {shell::ControlKind::Edit, IDC_POP3_LOG, "", kLogStyles, {5, 25, 280, 155}, 0},
    {shell::ControlKind::EtchedHorizontalLine, IDC_STATIC, "", 0, {2, 193, 165, 1}, 0},
    {shell::ControlKind::EtchedHorizontalLine, IDC_STATIC, "", 0, {2, 190, 165, 1}, 0},
    {shell::ControlKind::PushButton, IDC_CLEAR, "Clear", shell::kTabStop, {175, 184, 50, 14}, 0},
    {shell::ControlKind::PushButton, static_cast<int>(ID_SETTINGS), "Settings...", shell::kTabStop, {235, 184, 50, 14}, 0},
    {shell::ControlKind::Bitmap, IDC_STATIC, "", 0, {15, 185, 64, 14}, IDB_LOGO},
    {shell::ControlKind::StaticText, IDC_STATIC, "Copyright (C) Quillmoor Ltd", 0, {45, 13, 125, 8}, 0},
};

// The group box reaches down to 5 + 65 = 70 and frames the three log check boxes, the last ending
// at 60; the other two start below it, at 77 and 89.
constexpr shell::ControlTemplate kSettingsControls[] = {
    {shell::ControlKind::DefaultPushButton, IDOK, "OK", shell::kTabStop, {170, 10, 50, 14}, 0},
    {shell::ControlKind::PushButton, IDCANCEL, "Cancel", shell::kTabStop, {170, 30, 50, 14}, 0},
    {shell::ControlKind::GroupBox, IDC_STATIC, "Log Window", 0, {45, 5, 100, 65}, 0},
    {shell::ControlKind::CheckBox, IDC_LOG_SENDS, "Sent Data", shell::kAutomatic | shell::kTabStop, {55, 20, 75, 10}, 0},
    {shell::ControlKind::CheckBox, IDC_LOG_RECVS, "Received Data", shell::kAutomatic | shell::kTabStop, {55, 35, 80, 10}, 0},
    {shell::ControlKind::CheckBox, IDC_LOG_MSGS, "Trace Messages", shell::kAutomatic | shell::kTabStop, {55, 50, 80, 10}, 0},
    {shell::ControlKind::CheckBox, IDC_ALARM, "Alarm on connection", shell::kAutomatic | shell::kTabStop, {55, 77, 80, 10}, 0},
    {shell::ControlKind::CheckBox, IDC_NOTIFY, "Notify on new mail", shell::kAutomatic | shell::kTabStop, {55, 89, 80, 10}, 0},
    {shell::ControlKind::StaticText, IDC_STATIC, "IMAP port:", shell::kLeftAligned | shell::kGroupStart, {170, 55, 50, 8}, 0},
    {shell::ControlKind::Edit, IDC_IMAP_PORT, "", shell::kAutoHScroll | shell::kBorder | shell::kTabStop, {170, 65, 50, 12}, 0},
    {shell::ControlKind::EtchedHorizontalLine, IDC_STATIC, "", 0, {2, 103, 223, 1}, 0},
    {shell::ControlKind::EtchedHorizontalLine, IDC_STATIC, "", 0, {2, 106, 223, 1}, 0},
    {shell::ControlKind::Icon, IDC_STATIC, "", 0, {10, 10, 18, 20}, IDI_APP},
    {shell::ControlKind::Bitmap, IDC_STATIC, "", 0, {10, 98, 64, 14}, IDB_LOGO},
};

// Ids must stay distinct, as the search stops at the first match. A dialog's size has to cover its
// controls: in the log window the edits end at 5 + 280 = 285 of 292 across, the logo at 185 + 14 =
// 199 of 202 down.
constexpr shell::DialogTemplate kDialogs[] = {
    {IDD_ABOUT, "About Mailnook", 237, 77, kFontName, kFontPointSize,
     shell::kCaption | shell::kSystemMenu | shell::kModalFrame, kAboutControls},
    {IDD_LOG_WINDOW, "Mailnook - Log Window", 292, 202, kFontName, kFontPointSize,
     shell::kCaption | shell::kSystemMenu | shell::kMinimizeBox | shell::kCentered | shell::kAppWindow, kLogWindowControls},
    {IDD_SETTINGS, "Mailnook - Settings", 227, 114, kFontName, kFontPointSize,
     shell::kCaption | shell::kSystemMenu, kSettingsControls},
};

}  // namespace

// The result points into the constant table, so it stays valid for the whole run and the caller
// must not free it.
const shell::DialogTemplate* FindDialogTemplate(int id)
{
    // Taken by reference because the element's address is returned; a copy would be gone by then.
    for (const shell::DialogTemplate& dialog : kDialogs) {
        if (dialog.id == id)
            return &dialog;
    }
    return nullptr;
}

}  // namespace res
