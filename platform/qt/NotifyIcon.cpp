#include "platform/qt/NotifyIcon.h"

#include <map>
#include <utility>

#include <QApplication>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>

namespace platform {
namespace {

ShellNotifyIconFunction g_replacement;

struct ShownIcon {
    QPointer<QSystemTrayIcon> tray;
    // What the last call with NIF_MESSAGE named; without it the icon sends nothing.
    Window* owner = nullptr;
    UINT callbackMessage = 0;
    // What the record asks the icon to show, and what it shows. A busy service changes the state
    // twice per connection; the icon is redrawn once per pass of the event loop, with the last.
    const QIcon* wantedIcon = nullptr;
    QString wantedTip;
    const QIcon* shownIcon = nullptr;
    QString shownTip;
    bool updateScheduled = false;
};

using IconKey = std::pair<Window*, UINT>;

std::map<IconKey, ShownIcon>& ShownIcons()
{
    static std::map<IconKey, ShownIcon> icons;
    return icons;
}

// Qt's activation reasons as the mouse messages a tray icon reports.
UINT MouseMessageOf(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason) {
    case QSystemTrayIcon::Context:
        return WM_RBUTTONUP;
    case QSystemTrayIcon::DoubleClick:
        return WM_LBUTTONDBLCLK;
    case QSystemTrayIcon::Trigger:
        return WM_LBUTTONUP;
    default:
        return 0;
    }
}

void ShowWanted(ShownIcon& shown)
{
    shown.updateScheduled = false;
    if (shown.tray == nullptr)
        return;
    if (shown.wantedIcon != shown.shownIcon && shown.wantedIcon != nullptr)
        shown.tray->setIcon(*shown.wantedIcon);
    if (shown.wantedTip != shown.shownTip)
        shown.tray->setToolTip(shown.wantedTip);
    shown.shownIcon = shown.wantedIcon;
    shown.shownTip = shown.wantedTip;
}

void ApplyRecord(const IconKey& key, ShownIcon& shown, const NotifyIconData& data, bool now)
{
    if ((data.uFlags & NIF_ICON) != 0 && data.hIcon != nullptr)
        shown.wantedIcon = data.hIcon;
    if ((data.uFlags & NIF_TIP) != 0)
        shown.wantedTip = QString::fromLocal8Bit(data.szTip, static_cast<int>(qstrnlen(data.szTip, sizeof data.szTip)));
    if ((data.uFlags & NIF_MESSAGE) != 0) {
        shown.owner = data.hWnd;
        shown.callbackMessage = data.uCallbackMessage;
    }
    if (now) {
        ShowWanted(shown);
        return;
    }
    if (shown.updateScheduled)
        return;
    shown.updateScheduled = true;
    QTimer::singleShot(0, shown.tray, [key] {
        if (const auto found = ShownIcons().find(key); found != ShownIcons().end())
            ShowWanted(found->second);
    });
}

bool AddIcon(const NotifyIconData& data)
{
    const IconKey key{data.hWnd, data.uID};
    if (ShownIcons().count(key) != 0 || !QSystemTrayIcon::isSystemTrayAvailable())
        return false;
    // Parented to the application so that an icon still listed at exit goes with it.
    auto* tray = new QSystemTrayIcon(qApp);
    ShownIcon& shown = ShownIcons()[key];
    shown.tray = tray;
    ApplyRecord(key, shown, data, true);
    QObject::connect(tray, &QSystemTrayIcon::activated, tray, [key](QSystemTrayIcon::ActivationReason reason) {
        const auto found = ShownIcons().find(key);
        const UINT mouseMessage = MouseMessageOf(reason);
        if (found == ShownIcons().end() || found->second.owner == nullptr || mouseMessage == 0)
            return;
        found->second.owner->SendMessage(found->second.callbackMessage, key.second, mouseMessage);
    });
    tray->show();
    return true;
}

bool ModifyIcon(const NotifyIconData& data)
{
    const auto found = ShownIcons().find({data.hWnd, data.uID});
    if (found == ShownIcons().end() || found->second.tray == nullptr)
        return false;
    ApplyRecord(found->first, found->second, data, false);
    return true;
}

bool DeleteIcon(const NotifyIconData& data)
{
    const auto found = ShownIcons().find({data.hWnd, data.uID});
    if (found == ShownIcons().end())
        return false;
    // The removal may come from inside this icon's own mouse handler (Shutdown from its menu),
    // which goes on using the icon's widget after the command: hiding the icon now would delete
    // that widget under it, so the icon goes when the event loop next gets control. Should the
    // loop end first, the application takes the icon with it.
    if (QSystemTrayIcon* tray = found->second.tray)
        tray->deleteLater();
    ShownIcons().erase(found);
    return true;
}

}  // namespace

bool ShellNotifyIcon(UINT operation, const NotifyIconData& data)
{
    if (g_replacement)
        return g_replacement(operation, data);
    switch (operation) {
    case NIM_ADD:
        return AddIcon(data);
    case NIM_MODIFY:
        return ModifyIcon(data);
    case NIM_DELETE:
        return DeleteIcon(data);
    default:
        return false;
    }
}

bool HasNotificationArea()
{
    return g_replacement || QSystemTrayIcon::isSystemTrayAvailable();
}

void SetShellNotifyIconFunction(ShellNotifyIconFunction function)
{
    g_replacement = std::move(function);
}

}  // namespace platform
