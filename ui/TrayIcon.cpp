/*
 * Keeps one notification record and sends it to the shell; the icon handle in it tells whether an
 * icon is currently shown. Init clears the whole record, so it has to come before BindWindow and
 * the first icon. Showing by id looks up the resources and hands them to ShowIcon, which makes the
 * shell call. Mouse notices return through HandleNotification, which sends menu commands to the
 * bound window.
 */
#include "ui/TrayIcon.h"

#include <cstring>

#include <QCursor>

#include "res/Menus.h"
#include "res/Strings.h"
#include "shell/Resources.h"
#include "ui/PopupMenu.h"

namespace {

// At most 63 characters and always terminated; a null text gives the empty tip.
void CopyTip(char (&tip)[64], const char* text)
{
    tip[0] = '\0';
    if (text == nullptr)
        return;
    // The count stops at 63, so a text of 100 characters keeps its first 63 and the terminator
    // lands in tip[63].
    const std::size_t length = strnlen(text, sizeof tip - 1);
    std::memcpy(tip, text, length);
    tip[length] = '\0';
}

}  // namespace

CTrayIcon::CTrayIcon() = default;

CTrayIcon::~CTrayIcon()
{
    ShowResourceIcon(0, nullptr);
}

int CTrayIcon::Init(UINT nID)
{
    m_nid = {};
    m_nid.cbSize = shell::kNotifyIconDataSize;
    m_nid.uID = nID;
    CopyTip(m_nid.szTip, res::FindResourceString(nID));
    return static_cast<int>(std::strlen(m_nid.szTip));
}

void CTrayIcon::BindWindow(platform::Window* pWnd, UINT nCallbackMessage)
{
    m_nid.hWnd = pWnd;
    m_nid.uCallbackMessage = nCallbackMessage;
}

bool CTrayIcon::ShowResourceIcon(UINT nID, const char* tip)
{
    shell::HICON icon = nullptr;
    if (nID != 0) {
        // Stored before ShowIcon runs, so that a null `tip` there leaves this string in place.
        CopyTip(m_nid.szTip, res::FindResourceString(nID));
        icon = shell::LoadIconResource(static_cast<int>(nID));
    }
    return ShowIcon(icon, tip);
}

bool CTrayIcon::ShowIcon(shell::HICON hIcon, const char* tip)
{
    m_nid.uFlags = 0;
    UINT operation = shell::NIM_DELETE;
    if (hIcon != nullptr) {
        m_nid.uFlags = shell::NIF_ICON;
        // Must be chosen before the new handle is stored: the old one decides, so a first icon is
        // added and a second modifies it.
        operation = m_nid.hIcon != nullptr ? shell::NIM_MODIFY : shell::NIM_ADD;
        m_nid.hIcon = hIcon;
    } else if (m_nid.hIcon == nullptr) {
        // Nothing is shown, so removal succeeds without a shell call, as when the destructor
        // follows an earlier removal.
        return true;
    }
    if (tip != nullptr)
        CopyTip(m_nid.szTip, tip);
    if (m_nid.szTip[0] != '\0')
        m_nid.uFlags |= shell::NIF_TIP;
    if (m_nid.uCallbackMessage != 0 && m_nid.hWnd != nullptr)
        m_nid.uFlags |= shell::NIF_MESSAGE;
    const bool succeeded = shell::ShellNotifyIcon(operation, m_nid);
    if (operation == shell::NIM_DELETE || !succeeded)
        m_nid.hIcon = nullptr;
    return succeeded;
}

LRESULT CTrayIcon::HandleNotification(WPARAM wParam, LPARAM lParam)
{
    if (wParam != m_nid.uID)
        return 0;
    if (lParam != WM_RBUTTONUP && lParam != WM_LBUTTONDBLCLK)
        return 0;
    const shell::MenuTemplate* menu = res::FindMenu(static_cast<int>(m_nid.uID));
    if (menu == nullptr || menu->items.empty())
        return 0;
    // Copied first: a command may end the owner window, and this object with it.
    platform::Window* owner = m_nid.hWnd;
    if (lParam == WM_LBUTTONDBLCLK) {
        if (owner != nullptr)
            owner->SendMessage(WM_COMMAND, menu->items.front().commandId, 0);
        return 1;
    }
    const UINT chosen = TrackPopupMenu(*menu, QCursor::pos());
    if (chosen != 0 && owner != nullptr)
        owner->SendMessage(WM_COMMAND, chosen, 0);
    return 1;
}
