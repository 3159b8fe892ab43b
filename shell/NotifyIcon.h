// Our stand-in for the shell's notify-icon call: one QSystemTrayIcon per (owner window, icon id),
// added, changed and removed through the record the tray class keeps. Mouse events over an icon
// come back to the owner as its callback message, with the icon id and a mouse message number.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/Types.h"
#include "platform/Window.h"

class QIcon;

namespace shell {

// An icon handle: owned by the resource cache for the whole run, never destroyed by its users.
using HICON = const QIcon*;

constexpr UINT NIM_ADD = 0;
constexpr UINT NIM_MODIFY = 1;
constexpr UINT NIM_DELETE = 2;

constexpr UINT NIF_MESSAGE = 1;
constexpr UINT NIF_ICON = 2;
constexpr UINT NIF_TIP = 4;

constexpr std::uint32_t kNotifyIconDataSize = 88;

// The record in its first form: a 64-byte tip, of which 63 are text.
struct NotifyIconData {
    std::uint32_t cbSize;
    platform::Window* hWnd;
    UINT uID;
    UINT uFlags;
    UINT uCallbackMessage;
    HICON hIcon;
    char szTip[64];
};

// Adds, modifies or deletes the icon that the record's window and id name. False when the call
// fails: adding an icon that exists, modifying or deleting one that does not exist. An icon
// added while the desktop has no notification area waits for one: it is put up, in the state
// its record holds then, when a panel comes, and taken down and kept again when the panel goes.
// Where the notification area draws the icon's menu itself (a StatusNotifierItem host), the
// icon offers the menu resource of its id, a choice reaching the owner as WM_COMMAND.
bool ShellNotifyIcon(UINT operation, const NotifyIconData& data);

// Shows a message beside the icon of `owner` and `id`, as the notification area draws one (a
// balloon at an X11 tray icon). False when that icon is not up.
bool ShowTrayMessage(platform::Window* owner, UINT id, const std::string& title, const std::string& text);

// Whether the desktop has a notification area showing our icons now (with a stand-in, what the
// test set, at first yes).
bool HasNotificationArea();

// Calls `onChange` with the new answer of HasNotificationArea() each time it changes. One
// observer at a time; an empty function ends the watching.
void WatchNotificationArea(std::function<void(bool present)> onChange);

// Lets a test put a recording stand-in in place of the shell; an empty function restores it.
using ShellNotifyIconFunction = std::function<bool(UINT operation, const NotifyIconData& data)>;
void SetShellNotifyIconFunction(ShellNotifyIconFunction function);
// With a stand-in: a notification area comes or goes, as a test says.
void SetStandInNotificationArea(bool present);

}  // namespace shell
