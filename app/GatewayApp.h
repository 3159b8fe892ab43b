// The application object: the single-instance rule, the five switches, the network settings, the main window and the
// three services, the About and Settings commands, and the orderly end.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/GatewaySettings.h"
#include "imapnet/ImapService.h"
#include "mail/MailStore.h"
#include "mail/LoginThrottle.h"
#include "mail/PasswordStore.h"
#include "net/LoginRule.h"
#include "net/TlsSettings.h"
#include "net/ListenSocket.h"
#include "net/TlsContext.h"
#include "platform/IniFile.h"
#include "platform/SingleInstance.h"
#include "platform/Window.h"
#include "ui/LogSwitches.h"

namespace platform {
class OrderlyEnd;
}

// The process's static listeners. The TLS ones share the conversation of their service's plain
// listener, so they are destroyed before it.
struct ServiceListeners {
    CListenSocket& smtp;
    CListenSocket& pop3;
    CListenSocket& smtpTls;
    CListenSocket& pop3Tls;
};

class CGatewayApp : public platform::Application {
public:
    CGatewayApp();

    // Start-up; true when the event loop is to run.
    bool InitInstance(const ServiceListeners& listeners);
    // After the event loop: ends the IMAP service (while the loop's dispatcher still exists) and
    // writes the five switches (only when start-up got that far).
    int ExitInstance();

    // Read by the log window at every notice.
    LogSwitches m_switches;

    // Where the settings live: $XDG_CONFIG_HOME/Quillmoor/Mailnook.conf.
    static std::string SettingsPath();

    // The About box, from command ID_ABOUT.
    void OnAbout();
    // The Settings dialog on a copy of the five switches and the IMAP port, taken over only on
    // OK (ID_SETTINGS).
    void OnSettings();

    bool OnCommand(UINT id) override;

    // Handed on to the main window: how a shutdown ends the program in order.
    void SetOrderlyEnd(platform::OrderlyEnd* end) { m_pOrderlyEnd = end; }

private:
    static const platform::CommandMapEntry<CGatewayApp> kCommands[];

    void ReadSwitches();
    void WriteSwitches();
    void StartServices(const ServiceListeners& listeners);
    // A settings value that could not be read, in both logs and on standard error.
    static void ReportUnreadable(const std::string& line);
    void StartImap(const net::TlsSettings& tls, const net::LoginRule& loginRule);
    // The IMAP service, made when it is first needed.
    imapnet::CImapService& ImapService();
    // Moves the plain IMAP listener to `port` (0: none) and writes the port to the settings
    // file; a port that cannot be taken is said in a message box, and the old one stays. The
    // port it has already is taken again when the listener lacks it.
    void ChangeImapPort(std::uint16_t port);
    // True when IMAP listens on its plain port.
    bool ImapListensPlain() const;
    // With TLS on: the context the three services share, or the failure after reporting it.
    platform::Result<std::unique_ptr<net::CTlsContext>> PrepareTls(const net::TlsSettings& settings) const;

    platform::SingleInstanceLock m_instanceLock;
    platform::IniFile m_settings;
    // Switches of section Settings that could not be read: reported once the logs exist.
    std::vector<std::string> m_unreadableSwitches;
    // Outlive the log window and the conversations that use them: the static listeners are
    // destroyed before the application object.
    mail::MailStore m_mailStore;
    mail::PasswordStore m_passwords;
    mail::LoginThrottle m_loginThrottle;
    // Outlives the conversations that use it: they belong to the static listeners.
    std::unique_ptr<net::CTlsContext> m_pTlsContext;
    // Where the services listen: read at start; the IMAP port follows the Settings dialog.
    NetworkSettings m_network;
    // Every IMAP client at once; nothing while both its ports have been off since the start.
    std::unique_ptr<imapnet::CImapService> m_pImap;
    imapnet::ConnectionSetup m_imapSetup;
    bool m_bSettingsRead = false;
    platform::OrderlyEnd* m_pOrderlyEnd = nullptr;
};

// The one application object of the program.
CGatewayApp& GatewayApp();
