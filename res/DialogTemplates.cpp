#include "res/DialogTemplates.h"

#include "res/ResourceIds.h"

namespace res {
namespace {

constexpr const char* kFontName = "MS Sans Serif";
constexpr int kFontPointSize = 8;

// The two logs are one edit control each, stacked in the same place; only one is visible.
constexpr unsigned kLogStyles = kMultiLine | kReadOnly | kAutoHScroll | kVScroll | kBorder | kTabStop | kGroupStart;

constexpr ControlTemplate kAboutControls[] = {
    {ControlKind::Icon, IDC_STATIC, "", 0, {10, 10, 18, 20}, IDI_APP},
    {ControlKind::StaticText, IDC_DESCRIPTION, "description", kLeftAligned | kNoPrefix | kGroupStart, {45, 5, 110, 8}, 0},
    {ControlKind::StaticText, IDC_STATIC, "Version:", kLeftAligned | kGroupStart, {45, 15, 29, 8}, 0},
    {ControlKind::StaticText, IDC_VERSION, "version", kLeftAligned | kNoPrefix | kGroupStart, {75, 15, 69, 8}, 0},
    {ControlKind::StaticText, IDC_COPYRIGHT, "copyright", kLeftAligned | kGroupStart, {45, 25, 120, 8}, 0},
    {ControlKind::StaticText, IDC_COMMENTS, "comments", kLeftAligned | kGroupStart, {45, 35, 120, 8}, 0},
    {ControlKind::DefaultPushButton, IDOK, "OK", kTabStop | kGroupStart, {175, 5, 50, 14}, 0},
    {ControlKind::EtchedHorizontalLine, IDC_STATIC, "", 0, {2, 65, 233, 1}, 0},
    {ControlKind::EtchedHorizontalLine, IDC_STATIC, "", 0, {2, 68, 233, 1}, 0},
    {ControlKind::Bitmap, IDC_STATIC, "", 0, {7, 60, 64, 14}, IDB_LOGO},
};

constexpr ControlTemplate kLogWindowControls[] = {
    {ControlKind::Icon, IDC_STATIC, "", 0, {10, 2, 18, 20}, IDI_APP},
    {ControlKind::StaticText, IDC_STATIC, "POP3 / SMTP Gateway Applet", 0, {45, 3, 125, 8}, 0},
    {ControlKind::RadioButton, IDC_SHOW_SMTP, "SMTP", kAutomatic | kPushLike | kGroupStart | kTabStop, {200, 10, 39, 12}, 0},
    {ControlKind::RadioButton, IDC_SHOW_POP3, "POP3", kAutomatic | kPushLike, {240, 10, 39, 12}, 0},
    {ControlKind::Edit, IDC_SMTP_LOG, "", kLogStyles, {5, 25, 280, 155}, 0},
    {ControlKind::Edit, IDC_POP3_LOG, "", kLogStyles, {5, 25, 280, 155}, 0},
    {ControlKind::EtchedHorizontalLine, IDC_STATIC, "", 0, {2, 193, 165, 1}, 0},
    {ControlKind::EtchedHorizontalLine, IDC_STATIC, "", 0, {2, 190, 165, 1}, 0},
    {ControlKind::PushButton, IDC_CLEAR, "Clear", kTabStop, {175, 184, 50, 14}, 0},
    {ControlKind::PushButton, static_cast<int>(ID_SETTINGS), "Settings...", kTabStop, {235, 184, 50, 14}, 0},
    {ControlKind::Bitmap, IDC_STATIC, "", 0, {15, 185, 64, 14}, IDB_LOGO},
    {ControlKind::StaticText, IDC_STATIC, "Copyright (C) Quillmoor Ltd", 0, {45, 13, 125, 8}, 0},
};

constexpr ControlTemplate kSettingsControls[] = {
    {ControlKind::DefaultPushButton, IDOK, "OK", kTabStop, {170, 10, 50, 14}, 0},
    {ControlKind::PushButton, IDCANCEL, "Cancel", kTabStop, {170, 30, 50, 14}, 0},
    {ControlKind::GroupBox, IDC_STATIC, "Log Window", 0, {45, 5, 100, 65}, 0},
    {ControlKind::CheckBox, IDC_LOG_SENDS, "Sent Data", kAutomatic | kTabStop, {55, 20, 75, 10}, 0},
    {ControlKind::CheckBox, IDC_LOG_RECVS, "Received Data", kAutomatic | kTabStop, {55, 35, 80, 10}, 0},
    {ControlKind::CheckBox, IDC_LOG_MSGS, "Trace Messages", kAutomatic | kTabStop, {55, 50, 80, 10}, 0},
    {ControlKind::CheckBox, IDC_ALARM, "Alarm on connection", kAutomatic | kTabStop, {55, 80, 80, 10}, 0},
    {ControlKind::EtchedHorizontalLine, IDC_STATIC, "", 0, {2, 103, 223, 1}, 0},
    {ControlKind::EtchedHorizontalLine, IDC_STATIC, "", 0, {2, 106, 223, 1}, 0},
    {ControlKind::Icon, IDC_STATIC, "", 0, {10, 10, 18, 20}, IDI_APP},
    {ControlKind::Bitmap, IDC_STATIC, "", 0, {10, 98, 64, 14}, IDB_LOGO},
};

constexpr DialogTemplate kDialogs[] = {
    {IDD_ABOUT, "About Mailnook", 237, 77, kFontName, kFontPointSize,
     kCaption | kSystemMenu | kModalFrame, kAboutControls},
    {IDD_LOG_WINDOW, "Mailnook - Log Window", 292, 202, kFontName, kFontPointSize,
     kCaption | kSystemMenu | kMinimizeBox | kCentered | kAppWindow, kLogWindowControls},
    {IDD_SETTINGS, "Mailnook - Settings", 227, 114, kFontName, kFontPointSize,
     kCaption | kSystemMenu, kSettingsControls},
};

}  // namespace

const DialogTemplate* FindDialogTemplate(int id)
{
    for (const DialogTemplate& dialog : kDialogs) {
        if (dialog.id == id)
            return &dialog;
    }
    return nullptr;
}

}  // namespace res
