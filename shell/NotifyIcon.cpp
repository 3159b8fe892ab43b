#include "shell/NotifyIcon.h"

#include <chrono>
#include <map>
#include <memory>
#include <utility>

#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>

#include "res/Menus.h"
#include "shell/NotificationArea.h"
#include "shell/TemplateMenu.h"

namespace shell {
namespace {

using namespace std::chrono_literals;

// A busy service changes the state twice per connection, and each redraw of an X11 tray icon is
// a paint and a round trip to the X server: the icon is redrawn at most this often, always
// ending on the state the record holds. No one sees a state that lasts a few milliseconds.
constexpr std::chrono::milliseconds kRedrawInterval = 50ms;

ShellNotifyIconFunction g_replacement;
bool g_bStandInAreaPresent = true;

struct ShownIcon {
    // Null while no notification area shows the icon; the record waits for one then.
    QPointer<QSystemTrayIcon> tray;
    // The icon's menu, where the notification area draws menus itself.
    QPointer<QMenu> exportedMenu;
    // What the last call with NIF_MESSAGE named; without it the icon sends nothing.
    platform::Window* owner = nullptr;
    UINT callbackMessage = 0;
    // What the record asks the icon to show, and what it shows; the icon follows the record
    // within kRedrawInterval, with the last state asked for.
    const QIcon* wantedIcon = nullptr;
    QString wantedTip;
    const QIcon* shownIcon = nullptr;
    QString shownTip;
    bool updateScheduled = false;
    std::chrono::steady_clock::time_point lastRedraw;
};

using IconKey = std::pair<platform::Window*, UINT>;

// Qt picks the kind of its tray icons once, when the first one is made, and keeps it: a
// StatusNotifierItem when a host is registered then, an X11 tray icon otherwise.
enum class TrayKind { Undecided, StatusNotifierItem, X11 };

struct Shell {
    std::map<IconKey, ShownIcon> icons;
    std::unique_ptr<NotificationAreaWatch> watch;
    TrayKind kind = TrayKind::Undecided;
    bool bAreaPresent = false;
    std::function<void(bool present)> observer;
};

Shell& TheShell()
{
    static Shell shell;
    return shell;
}

bool AreaPresentNow()
{
    const NotificationAreaWatch& watch = *TheShell().watch;
    switch (TheShell().kind) {
    case TrayKind::StatusNotifierItem:
        return watch.HasStatusNotifierHost();
    case TrayKind::X11:
        return watch.HasX11Tray();
    case TrayKind::Undecided:
        break;
    }
    return watch.HasStatusNotifierHost() || watch.HasX11Tray();
}

// Qt's activation reasons as the mouse messages a tray icon reports. A StatusNotifierItem host
// knows no double click: its Activate (a left click) does what the double click does elsewhere,
// its SecondaryActivate (a middle click) nothing.
UINT MouseMessageOf(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason) {
    case QSystemTrayIcon::Context:
        return WM_RBUTTONUP;
    case QSystemTrayIcon::DoubleClick:
        return WM_LBUTTONDBLCLK;
    case QSystemTrayIcon::Trigger:
        return TheShell().kind == TrayKind::StatusNotifierItem ? WM_LBUTTONDBLCLK : WM_LBUTTONUP;
    default:
        return 0;
    }
}

void NotifyOwner(const IconKey& key, UINT mouseMessage)
{
    const auto found = TheShell().icons.find(key);
    if (found == TheShell().icons.end() || found->second.owner == nullptr || mouseMessage == 0)
        return;
    found->second.owner->SendMessage(found->second.callbackMessage, key.second, mouseMessage);
}

void ShowWanted(ShownIcon& shown)
{
    shown.updateScheduled = false;
    if (shown.tray == nullptr)
        return;
    const bool redraw = shown.wantedIcon != shown.shownIcon && shown.wantedIcon != nullptr;
    if (redraw) {
        shown.tray->setIcon(*shown.wantedIcon);
        shown.lastRedraw = std::chrono::steady_clock::now();
    }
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
    if (now || shown.tray == nullptr) {
        ShowWanted(shown);
        return;
    }
    if (shown.updateScheduled)
        return;
    shown.updateScheduled = true;
    const auto sinceRedraw = std::chrono::steady_clock::now() - shown.lastRedraw;
    const auto delay = sinceRedraw >= kRedrawInterval
                           ? 0ms
                           : std::chrono::ceil<std::chrono::milliseconds>(kRedrawInterval - sinceRedraw);
    QTimer::singleShot(delay, shown.tray, [key] {
        if (const auto found = TheShell().icons.find(key); found != TheShell().icons.end())
            ShowWanted(found->second);
    });
}

// The icon's id names its menu resource. The host shows the menu and sends the choice back
// over D-Bus; Qt triggers the chosen action from the event loop, after the call has returned.
void ExportMenu(const IconKey& key, ShownIcon& shown)
{
    const shell::MenuTemplate* menuTemplate = res::FindMenu(static_cast<int>(key.second));
    if (menuTemplate == nullptr)
        return;
    auto* menu = new QMenu;
    FillMenu(*menu, *menuTemplate);
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu, menuTemplate] { FillMenu(*menu, *menuTemplate); });
    QObject::connect(menu, &QMenu::triggered, menu, [key](QAction* action) {
        const auto found = TheShell().icons.find(key);
        if (found != TheShell().icons.end() && found->second.owner != nullptr)
            found->second.owner->SendMessage(WM_COMMAND, action->data().toUInt(), 0);
    });
    shown.exportedMenu = menu;
    shown.tray->setContextMenu(menu);
}

void PutUp(const IconKey& key, ShownIcon& shown)
{
    Shell& shell = TheShell();
    if (shell.kind == TrayKind::Undecided)
        shell.kind = shell.watch->HasStatusNotifierHost() ? TrayKind::StatusNotifierItem : TrayKind::X11;
    // Parented to the application so that an icon still listed at exit goes with it.
    shown.tray = new QSystemTrayIcon(qApp);
    shown.shownIcon = nullptr;
    shown.shownTip.clear();
    ShowWanted(shown);
    if (shell.kind == TrayKind::StatusNotifierItem)
        ExportMenu(key, shown);
    QObject::connect(shown.tray, &QSystemTrayIcon::activated, shown.tray,
                     [key](QSystemTrayIcon::ActivationReason reason) {
                         const UINT mouseMessage = MouseMessageOf(reason);
                         if (TheShell().kind != TrayKind::StatusNotifierItem) {
                             NotifyOwner(key, mouseMessage);
                             return;
                         }
                         // The host waits for its call to return: the owner may open a menu,
                         // which runs until the user closes it.
                         QTimer::singleShot(0, qApp, [key, mouseMessage] { NotifyOwner(key, mouseMessage); });
                     });
    shown.tray->show();
}

// The removal may come from inside this icon's own mouse handler or menu (Shutdown), which go on
// using their objects after the command: they go when the event loop next gets control. Should
// the loop end first, the application takes the icon with it.
void TakeDown(ShownIcon& shown)
{
    if (QSystemTrayIcon* tray = shown.tray)
        tray->deleteLater();
    if (QMenu* menu = shown.exportedMenu)
        menu->deleteLater();
    shown.tray = nullptr;
    shown.exportedMenu = nullptr;
}

void AreaChanged()
{
    Shell& shell = TheShell();
    const bool present = AreaPresentNow();
    if (present == shell.bAreaPresent)
        return;
    shell.bAreaPresent = present;
    // A new panel gets fresh icons with the state each record holds.
    for (auto& [key, shown] : shell.icons) {
        if (present)
            PutUp(key, shown);
        else
            TakeDown(shown);
    }
    if (shell.observer)
        shell.observer(present);
}

void StartWatching()
{
    Shell& shell = TheShell();
    if (shell.watch != nullptr)
        return;
    shell.watch = std::make_unique<NotificationAreaWatch>(AreaChanged);
    shell.bAreaPresent = AreaPresentNow();
}

bool AddIcon(const NotifyIconData& data)
{
    StartWatching();
    const IconKey key{data.hWnd, data.uID};
    if (TheShell().icons.count(key) != 0)
        return false;
    ShownIcon& shown = TheShell().icons[key];
    ApplyRecord(key, shown, data, true);
    if (TheShell().bAreaPresent)
        PutUp(key, shown);
    return true;
}

bool ModifyIcon(const NotifyIconData& data)
{
    const auto found = TheShell().icons.find({data.hWnd, data.uID});
    if (found == TheShell().icons.end())
        return false;
    ApplyRecord(found->first, found->second, data, false);
    return true;
}

bool DeleteIcon(const NotifyIconData& data)
{
    const auto found = TheShell().icons.find({data.hWnd, data.uID});
    if (found == TheShell().icons.end())
        return false;
    TakeDown(found->second);
    TheShell().icons.erase(found);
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

bool ShowTrayMessage(platform::Window* owner, UINT id, const std::string& title, const std::string& text)
{
    if (g_replacement)
        return false;
    const auto found = TheShell().icons.find({owner, id});
    if (found == TheShell().icons.end() || found->second.tray == nullptr)
        return false;
    found->second.tray->showMessage(QString::fromStdString(title), QString::fromStdString(text));
    return true;
}

bool HasNotificationArea()
{
    if (g_replacement)
        return g_bStandInAreaPresent;
    StartWatching();
    return TheShell().bAreaPresent;
}

void WatchNotificationArea(std::function<void(bool present)> onChange)
{
    if (!g_replacement)
        StartWatching();
    TheShell().observer = std::move(onChange);
}

void SetShellNotifyIconFunction(ShellNotifyIconFunction function)
{
    g_replacement = std::move(function);
    g_bStandInAreaPresent = true;
}

void SetStandInNotificationArea(bool present)
{
    if (present == g_bStandInAreaPresent)
        return;
    g_bStandInAreaPresent = present;
    if (TheShell().observer)
        TheShell().observer(present);
}

}  // namespace shell
