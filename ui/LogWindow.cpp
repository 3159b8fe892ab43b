/*
 * Runs the log window and the tray icon that goes with it. Conversations report through window
 * messages, which the message map leads to small handlers; these format an entry and append it to
 * the SMTP log or to the POP3 log, of which one is shown at a time. The icon shows either a
 * running conversation or the state of the mail directory, and each disconnection brings a new
 * count. Whether closing hides or minimises the window, and whether it appears by itself, depends
 * on the desktop having a notification area and on who opened it last.
 */
#include "ui/LogWindow.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <QAbstractScrollArea>
#include <QContextMenuEvent>
#include <QIcon>
#include <QMenu>
#include <QPushButton>

#include "mail/MailStore.h"
#include "mail/StoredNotice.h"
#include "net/ConvEvents.h"
#include "platform/MessageBox.h"
#include "platform/NestedLoop.h"
#include "platform/OrderlyEnd.h"
#include "platform/qt/Beep.h"
#include "res/Menus.h"
#include "res/ResourceIds.h"
#include "shell/DataExchange.h"
#include "shell/LogView.h"
#include "shell/Resources.h"
#include "shell/TemplateMenu.h"

namespace {

// The text stays the sender's: the handlers copy it into a log before they return and keep no
// pointer to it.
const char* TextOf(LPARAM lParam)
{
    return reinterpret_cast<const char*>(lParam);
}

int PortOf(WPARAM wParam)
{
    return static_cast<int>(wParam);
}

// Hands the context-menu requests of the widgets it watches to a handler, which may take them.
class ContextMenuFilter : public QObject {
public:
    ContextMenuFilter(QObject* parent, std::function<bool(QWidget*, const QPoint&)> handler)
        : QObject(parent), m_handler(std::move(handler))
    {
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The type test is what makes the cast to QWidget below valid. Returning false lets the
        // event go on to the widget as if there were no filter.
        if (event->type() != QEvent::ContextMenu || !watched->isWidgetType())
            return false;
        return m_handler(static_cast<QWidget*>(watched), static_cast<QContextMenuEvent*>(event)->globalPos());
    }

private:
    std::function<bool(QWidget*, const QPoint&)> m_handler;
};

// The text's own context menu (Copy, Select All) when `target` shows a log; null otherwise.
std::unique_ptr<QMenu> TextContextMenu(QWidget* target)
{
    // A request on scrolling text arrives at its viewport, whose parent is the scrolling widget.
    // For any other target, or one without a parent, the cast gives null.
    auto* log = dynamic_cast<shell::LogView*>(target->parentWidget());
    if (log == nullptr)
        return nullptr;
    // The menu owns the actions added to it, so the caller must keep it for as long as they are
    // shown elsewhere.
    auto menu = std::make_unique<QMenu>();
    log->AddContextCommands(*menu);
    return menu;
}

}  // namespace

// The second column tells the WM_COMMAND rows apart by their command or control id; the other
// messages have none and carry 0.
const platform::MessageMapEntry<CLogWindow> CLogWindow::kMessageMap[] = {
    {WM_TRAY_NOTIFY, 0, &CLogWindow::OnTrayNotify},
    {WM_COMMAND, ID_OPEN_LOG, &CLogWindow::OnOpenLog},
    {WM_COMMAND, ID_SHUTDOWN, &CLogWindow::OnShutdown},
    {WM_CONV_CONNECTED, 0, &CLogWindow::OnConvConnected},
    {WM_CONV_DISCONNECTED, 0, &CLogWindow::OnConvDisconnected},
    {WM_CONV_SENT, 0, &CLogWindow::OnConvSent},
    {WM_CONV_RECEIVED, 0, &CLogWindow::OnConvReceived},
    {WM_CONV_TRACE, 0, &CLogWindow::OnConvTrace},
    {WM_CONV_ERROR, 0, &CLogWindow::OnConvError},
    {WM_MAIL_STORED, 0, &CLogWindow::OnMailStored},
    {WM_COMMAND, IDC_SHOW_SMTP, &CLogWindow::OnShowSmtp},
    {WM_COMMAND, IDC_SHOW_POP3, &CLogWindow::OnShowPop3},
    {WM_COMMAND, IDC_CLEAR, &CLogWindow::OnClearClicked},
};

// `end` may be null; Shutdown then destroys the window without asking whether it must wait.
CLogWindow::CLogWindow(const LogSwitches& switches, mail::MailStore& store, platform::OrderlyEnd* end)
    : DialogWindow(IDD_LOG_WINDOW), m_switches(switches), m_store(store), m_pOrderlyEnd(end), m_hIcon(shell::LoadIconResource(IDI_APP)),
      m_newMail(switches, *this, IDR_TRAY)
{
}

CLogWindow::~CLogWindow()
{
    // The handler set in OnInitDialog captures this object, so it must be replaced before the
    // object is gone.
    shell::WatchNotificationArea({});
}

bool CLogWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    if (platform::DispatchThroughMap<CLogWindow>(this, kMessageMap, message, wParam, lParam, result))
        return true;
    return DialogWindow::OnMessage(message, wParam, lParam, result);
}

void CLogWindow::DoDataExchange(shell::DataExchange& dx)
{
    shell::DDX_Control(dx, IDC_CLEAR, m_btnClear);
    shell::DDX_Control(dx, IDC_SMTP_LOG, m_editSmtpLog);
    shell::DDX_Control(dx, IDC_POP3_LOG, m_editPop3Log);
    // The index of the chosen radio button: 0 shows the SMTP log, 1 the POP3 log, as ShowSmtpLog
    // and ShowPop3Log set it.
    shell::DDX_Radio(dx, IDC_SHOW_SMTP, m_nView);
}

bool CLogWindow::OnInitDialog()
{
    // The base goes first, because the lines below use the controls that DoDataExchange binds.
    DialogWindow::OnInitDialog();
    if (m_hIcon != nullptr)
        Widget()->setWindowIcon(*m_hIcon);
    // The tray icon must be set up and bound to this window before UpdateMailState gives it its
    // first picture.
    m_tray.Init(IDR_TRAY);
    m_tray.BindWindow(this, WM_TRAY_NOTIFY);
    UpdateMailState();
    ShowSmtpLog();
    m_btnClear->setEnabled(false);

    // The window itself takes what its controls leave; a scrolling text gets it on its viewport.
    // Owned by the widget, which goes after the event loop has returned from the filter: a
    // Shutdown chosen in the filter's menu deletes this object at once.
    auto* contextMenuFilter = new ContextMenuFilter(
        Widget(), [this](QWidget* target, const QPoint& position) { return OfferTrayMenu(target, position); });
    Widget()->installEventFilter(contextMenuFilter);
    for (QAbstractScrollArea* area : Widget()->findChildren<QAbstractScrollArea*>())
        area->viewport()->installEventFilter(contextMenuFilter);

    shell::WatchNotificationArea([this](bool present) { OnNotificationAreaChanged(present); });
    // A desktop that has no notification area from the start is handled here, without waiting for
    // a change to be reported.
    if (!shell::HasNotificationArea())
        OnNotificationAreaChanged(false);
    return true;
}

// When the area appears, the window goes back to being just an icon, unless the user opened it.
// When the area disappears, a hidden window must be shown, since there is no icon left to open it
// with.
void CLogWindow::OnNotificationAreaChanged(bool present)
{
    m_bNoNotificationArea = !present;
    if (present && !m_bOpenedByUser)
        Widget()->hide();
    else if (!present && !Widget()->isVisible())
        ShowAsFallback();
}

// With a notification area the tray icon offers this menu, so the request is left to the widget.
// Without one, the window offers the tray commands itself, with the text's own commands in front
// when the click was on a log.
bool CLogWindow::OfferTrayMenu(QWidget* target, const QPoint& globalPosition)
{
    const shell::MenuTemplate* trayMenu = res::FindMenu(IDR_TRAY);
    if (!m_bNoNotificationArea || trayMenu == nullptr)
        return false;
    QMenu menu;
    shell::FillMenu(menu, *trayMenu);
    const std::unique_ptr<QMenu> textMenu = TextContextMenu(target);
    if (textMenu != nullptr && !menu.actions().isEmpty()) {
        QAction* firstTrayItem = menu.actions().front();
        // insertActions does not take ownership: the actions still belong to textMenu, which
        // therefore has to live until exec has returned.
        menu.insertActions(firstTrayItem, textMenu->actions());
        menu.insertSeparator(firstTrayItem);
    }
    // The text's own commands act by themselves; the tray's carry their command id.
    const QAction* chosen = nullptr;
    {
        // The inner block ends the nested loop before the command is sent. Otherwise a Shutdown
        // chosen here would still count as coming from inside an open menu and be put off.
        const platform::NestedLoop open([&menu] { menu.close(); });
        chosen = menu.exec(globalPosition);
    }
    if (chosen != nullptr && chosen->data().isValid())
        SendMessage(WM_COMMAND, chosen->data().toUInt(), 0);
    // The command may have been Shutdown, which deletes this object, so no member may be used from
    // here on.
    return true;
}

void CLogWindow::AppendLog(int nPort, const char* text)
{
    AppendEntry(nPort, {text});
}

void CLogWindow::AppendEntry(int nPort, std::initializer_list<std::string_view> pieces)
{
    // Every port other than SMTP's, IMAP's included, writes to the POP3 log.
    shell::LogView* target = nPort == kSmtpPort ? m_editSmtpLog : m_editPop3Log;
    target->AppendPieces(pieces);
    const bool enable = target == (m_nView == 0 ? m_editSmtpLog : m_editPop3Log);
    // Most entries leave Clear as it is; the attribute is what setEnabled would set.
    if (m_btnClear->testAttribute(Qt::WA_ForceDisabled) == enable)
        m_btnClear->setEnabled(enable);
}

void CLogWindow::ShowSmtpLog()
{
    m_nView = 0;
    m_editSmtpLog->show();
    m_editPop3Log->hide();
    // An empty log counts as one line, so more than one means that there is something to clear.
    m_btnClear->setEnabled(m_editSmtpLog->LineCount() > 1);
}

void CLogWindow::ShowPop3Log()
{
    m_nView = 1;
    m_editPop3Log->show();
    m_editSmtpLog->hide();
    m_btnClear->setEnabled(m_editPop3Log->LineCount() > 1);
}

void CLogWindow::OnClear()
{
    (m_nView == 0 ? m_editSmtpLog : m_editPop3Log)->SetBytes("");
    m_btnClear->setEnabled(false);
}

void CLogWindow::MailDirChanged()
{
    // While the busy icon is up a new count would replace it too early; OnConvDisconnected counts
    // again anyway.
    if (!m_bBusyShown)
        UpdateMailState();
}

// Counts the waiting mail, makes missing directories, and sets the icon from the last count that
// succeeded. If 3 messages were counted and the next count fails, the icon goes on announcing 3.
// The result is empty only as long as no count has ever succeeded.
std::optional<int> CLogWindow::UpdateMailState()
{
    m_bBusyShown = false;
    platform::Result<int> count = m_store.PendingCount();
    if (count.FailedAs(platform::Failure::Kind::Missing)) {
        platform::MessageBox("Warning Mail directory not found.\nI will create it for you.");
        // The count stays 0 even when the directories cannot be made; the next count tries again.
        m_store.CreateDirectories();
        count = 0;
    }
    if (count) {
        // Forgetting the reason after a success lets the same failure be reported again if it
        // comes back later.
        m_strCountFailure.clear();
        m_nKnownCount = *count;
    } else if (count.Error().reason != m_strCountFailure) {
        // Once for each new reason, not at every disconnection while it lasts.
        m_strCountFailure = count.Error().reason;
        AppendEntry(kSmtpPort, {"! Can't count the messages: ", m_strCountFailure, "\r\n"});
    }
    // A `Mail` that cannot be read now keeps the state last known: it may still hold mail.
    if (!m_nKnownCount)
        m_tray.ShowResourceIcon(IDI_MAIL, "The messages in Mail cannot be counted now");
    else if (*m_nKnownCount > 0)
        m_tray.ShowResourceIcon(IDI_MAIL, ("There are " + std::to_string(*m_nKnownCount) + " message(s) pending").c_str());
    else
        m_tray.ShowResourceIcon(IDI_EMPTY, nullptr);
    return m_nKnownCount;
}

LRESULT CLogWindow::OnTrayNotify(WPARAM wParam, LPARAM lParam)
{
    return m_tray.HandleNotification(wParam, lParam);
}

LRESULT CLogWindow::OnOpenLog(WPARAM, LPARAM)
{
    // Marks the window as the user's own, so that a notification area appearing later does not
    // hide it.
    m_bOpenedByUser = true;
    ShowWindow();
    return 0;
}

void CLogWindow::ShowAsFallback()
{
    m_bOpenedByUser = false;
    ShowWindow();
}

void CLogWindow::ShowWindow()
{
    // Only the first showing centres the window; after that it stays where the user put it.
    if (!m_bShownOnce)
        CenterOnScreen();
    m_bShownOnce = true;
    Widget()->showNormal();
    Widget()->raise();
    Widget()->activateWindow();
}

LRESULT CLogWindow::OnShutdown(WPARAM, LPARAM)
{
    // Inside a box, dialog, menu or send the code that opened it may still use this window.
    if (m_pOrderlyEnd != nullptr && m_pOrderlyEnd->PutOff())
        return 0;
    // Destroying the window leads to PostNcDestroy, which deletes this object, so nothing but the
    // return may follow.
    DestroyWindow();
    return 0;
}

// Without a notification area a hidden window could not be brought back, so it is minimised
// instead.
void CLogWindow::HideOrMinimise()
{
    if (m_bNoNotificationArea) {
        Widget()->showMinimized();
        return;
    }
    m_bOpenedByUser = false;
    Widget()->hide();
}

// Neither OK nor Cancel ends the dialog or the program; that is left to the Shutdown command.
void CLogWindow::OnOK()
{
    HideOrMinimise();
}

void CLogWindow::OnCancel()
{
    HideOrMinimise();
}

void CLogWindow::PostNcDestroy()
{
    // The application is told while the object still exists. The delete after it requires that the
    // window was created with new and that no one else deletes it.
    if (platform::Application* app = platform::Application::Instance())
        app->MainWindowDestroyed(this);
    delete this;
}

LRESULT CLogWindow::OnConvConnected(WPARAM wParam, LPARAM lParam)
{
    if (m_switches.m_bAlarm)
        platform::MessageBeep();
    AppendEntry(PortOf(wParam), {"[Connected] ", TextOf(lParam), " ", m_formatNow(), "\r\n"});
    // IMAP clients stay connected for hours, mostly idling: the icon keeps showing the mail.
    if (PortOf(wParam) != kImapPort) {
        m_tray.ShowResourceIcon(IDI_BUSY, nullptr);
        // Keeps MailDirChanged from replacing the busy icon until UpdateMailState clears the flag.
        m_bBusyShown = true;
    }
    return 0;
}

LRESULT CLogWindow::OnConvDisconnected(WPARAM wParam, LPARAM)
{
    AppendEntry(PortOf(wParam), {"[Disconnected] ", m_formatNow(), "\r\n"});
    UpdateMailState();
    return 0;
}

LRESULT CLogWindow::OnConvSent(WPARAM wParam, LPARAM lParam)
{
    // No line break is added, unlike in the other entries, so the log breaks only where the sent
    // text does.
    if (m_switches.m_bLogSends)
        AppendEntry(PortOf(wParam), {"> ", TextOf(lParam)});
    return 0;
}

LRESULT CLogWindow::OnConvReceived(WPARAM wParam, LPARAM lParam)
{
    if (m_switches.m_bLogRecvs)
        AppendEntry(PortOf(wParam), {"< ", TextOf(lParam), "\r\n"});
    return 0;
}

LRESULT CLogWindow::OnConvTrace(WPARAM wParam, LPARAM lParam)
{
    if (m_switches.m_bLogMsgs)
        AppendEntry(PortOf(wParam), {"- ", TextOf(lParam), "\r\n"});
    return 0;
}

LRESULT CLogWindow::OnConvError(WPARAM wParam, LPARAM lParam)
{
    AppendEntry(PortOf(wParam), {"! ", TextOf(lParam), "\r\n"});
    return 0;
}

LRESULT CLogWindow::OnMailStored(WPARAM, LPARAM lParam)
{
    // lParam points to the sender's StoredMessage, which has to stay alive until this handler
    // returns.
    m_newMail.OnStored(*reinterpret_cast<const mail::StoredMessage*>(lParam));
    return 0;
}

LRESULT CLogWindow::OnShowSmtp(WPARAM, LPARAM)
{
    ShowSmtpLog();
    return 0;
}

LRESULT CLogWindow::OnShowPop3(WPARAM, LPARAM)
{
    ShowPop3Log();
    return 0;
}

LRESULT CLogWindow::OnClearClicked(WPARAM, LPARAM)
{
    OnClear();
    return 0;
}
