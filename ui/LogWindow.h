// The main window: a hidden dialog that turns every conversation event notice into a line of the
// SMTP or the POP3 log, after the five switches, keeps the tray icon in step with the traffic,
// and ends the program when it is destroyed.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "mail/MailStore.h"
#include "shell/DialogWindow.h"
#include "shell/NotifyIcon.h"
#include "ui/FormatNow.h"
#include "ui/LogSwitches.h"
#include "ui/NewMailNotifier.h"
#include "ui/TrayIcon.h"

class QPoint;
class QPushButton;
class QWidget;

namespace shell {
class LogView;
}
namespace platform {
class OrderlyEnd;
}

constexpr UINT WM_TRAY_NOTIFY = WM_USER;  // 1024

class CLogWindow : public shell::DialogWindow {
public:
    // `switches` are read at every notice and `store` counted for the tray; both must outlive
    // the window. Shutdown goes through
    // `end`, when given, so that it never destroys the window inside a nested loop; without it
    // the window is destroyed at once.
    CLogWindow(const LogSwitches& switches, mail::MailStore& store, platform::OrderlyEnd* end = nullptr);
    ~CLogWindow() override;

    // Appends to the SMTP log for port 25, to the POP3 log for any other port, always at the
    // end whatever the user has selected; Clear follows whether that log is the one shown.
    void AppendLog(int nPort, const char* text);
    void ShowSmtpLog();
    void ShowPop3Log();
    void OnClear();
    // Recounts the spool and shows the mail-waiting or the empty state; the pending count.
    // When `Mail` cannot be read the log says why and the state last known stays, as the count
    // returned (nothing when none was known yet; the icon then shows mail may be waiting).
    std::optional<int> UpdateMailState();
    // Messages came or went in `Mail` (any service, or by hand): the mail state follows, unless
    // a connection shows as busy; its end shows the state.
    void MailDirChanged();

    const CTrayIcon& Tray() const { return m_tray; }

protected:
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    void DoDataExchange(shell::DataExchange& dx) override;
    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    void PostNcDestroy() override;

private:
    static const platform::MessageMapEntry<CLogWindow> kMessageMap[];

    LRESULT OnTrayNotify(WPARAM wParam, LPARAM lParam);
    LRESULT OnOpenLog(WPARAM, LPARAM);
    LRESULT OnShutdown(WPARAM, LPARAM);
    LRESULT OnConvConnected(WPARAM wParam, LPARAM lParam);
    LRESULT OnConvDisconnected(WPARAM wParam, LPARAM lParam);
    LRESULT OnConvSent(WPARAM wParam, LPARAM lParam);
    LRESULT OnConvReceived(WPARAM wParam, LPARAM lParam);
    LRESULT OnConvTrace(WPARAM wParam, LPARAM lParam);
    LRESULT OnConvError(WPARAM wParam, LPARAM lParam);
    LRESULT OnMailStored(WPARAM, LPARAM lParam);
    LRESULT OnShowSmtp(WPARAM, LPARAM);
    LRESULT OnShowPop3(WPARAM, LPARAM);
    LRESULT OnClearClicked(WPARAM, LPARAM);

    // Appends the pieces as one entry, without joining them first: a received line is logged on
    // the hot path of a message.
    void AppendEntry(int nPort, std::initializer_list<std::string_view> pieces);
    void HideOrMinimise();
    // Shows the window because there is no other way in, not because the user asked.
    void ShowAsFallback();
    void OnNotificationAreaChanged(bool present);
    // Without a notification area, a right click anywhere in the window offers the tray menu,
    // after the text's own commands in a log. True when it took the request.
    bool OfferTrayMenu(QWidget* target, const QPoint& globalPosition);
    void ShowWindow();

    const LogSwitches& m_switches;
    mail::MailStore& m_store;
    platform::OrderlyEnd* const m_pOrderlyEnd;
    QPushButton* m_btnClear = nullptr;
    shell::LogView* m_editSmtpLog = nullptr;
    shell::LogView* m_editPop3Log = nullptr;
    int m_nView = 0;
    shell::HICON m_hIcon;
    // Without a notification area the window is the only way in: it is shown (at start-up, or
    // when the panel goes), has the tray menu as its context menu, and closing it minimises it.
    bool m_bNoNotificationArea = false;
    // Open Log was chosen since the window was last hidden: a panel that comes leaves it open.
    bool m_bOpenedByUser = false;
    bool m_bShownOnce = false;
    bool m_bBusyShown = false;
    std::optional<int> m_nKnownCount;  // the last count of `Mail` that could be read
    std::string m_strCountFailure;     // why the last count failed, once logged; empty after a count
    FormatNow m_formatNow;
    CNewMailNotifier m_newMail;
    // Last, so that it goes first: its removal names this window while the object still exists.
    CTrayIcon m_tray;
};
