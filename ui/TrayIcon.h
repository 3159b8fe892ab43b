// The icon in the desktop's notification area: keeps the shell's record of that one icon, adds,
// changes and removes it, and turns the mouse notifications that come back into commands for
// its owner window.
#pragma once

#include "platform/Types.h"
#include "platform/Window.h"
#include "shell/NotifyIcon.h"

class CTrayIcon {
public:
    CTrayIcon();
    // Removes the icon if one is shown; the removal names the owner and id it was added with,
    // which identify it even when the owner window is already gone.
    virtual ~CTrayIcon();
    CTrayIcon(const CTrayIcon&) = delete;
    CTrayIcon& operator=(const CTrayIcon&) = delete;

    // Clears the record, sets the icon id and loads the string of that id as the tip.
    // The number of characters of tip text loaded (0 when there is no such string).
    int Init(UINT nID);
    // Takes effect at the next shell call. `pWnd` may be null.
    void BindWindow(platform::Window* pWnd, UINT nCallbackMessage);

    // Shows icon and string `nID`, with `tip` (when not null) in place of the string;
    // id 0 removes the icon.
    bool ShowResourceIcon(UINT nID, const char* tip);
    // Adds, changes or removes (null icon) the icon. A failed shell call forgets the icon, so
    // that the next one shown is added afresh.
    bool ShowIcon(shell::HICON hIcon, const char* tip);

    // A mouse notification for icon `wParam`: releasing the right button opens the menu of the
    // icon's id, a left double-click runs its first item. 1 when it acted, 0 otherwise.
    virtual LRESULT HandleNotification(WPARAM wParam, LPARAM lParam);

    const shell::NotifyIconData& Record() const { return m_nid; }

private:
    shell::NotifyIconData m_nid{};
};
