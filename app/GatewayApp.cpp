#include "app/GatewayApp.h"

#include <cstdio>

#include "app/GatewaySettings.h"
#include "mail/Pop3Socket.h"
#include "mail/SmtpSocket.h"
#include "net/ConvEvents.h"
#include "platform/MessageBox.h"
#include "platform/XdgPaths.h"
#include "res/ResourceIds.h"
#include "ui/AboutDialog.h"
#include "ui/LogWindow.h"
#include "ui/SettingsDialog.h"

const platform::CommandMapEntry<CGatewayApp> CGatewayApp::kCommands[] = {
    {ID_ABOUT, &CGatewayApp::OnAbout},
    {ID_SETTINGS, &CGatewayApp::OnSettings},
};

CGatewayApp::CGatewayApp() : m_passwords(mail::PasswordFilePath()) {}

CGatewayApp& GatewayApp()
{
    return *static_cast<CGatewayApp*>(platform::Application::Instance());
}

std::string CGatewayApp::SettingsPath()
{
    return platform::MakerConfigDir() + "/Mailnook.conf";
}

bool CGatewayApp::InitInstance(const ServiceListeners& listeners)
{
    // Another instance holds the lock while its main window exists: end at once and silently.
    if (!m_instanceLock.Acquire("Mailnook"))
        return false;

    ReadSwitches();

    auto* logWindow = new CLogWindow(m_switches, m_mailStore, m_pOrderlyEnd);
    SetMainWindow(logWindow);
    const bool created = logWindow->Create();

    StartServices(listeners);
    // Whoever adds or removes a message in `Mail` (a client over any service, or someone by hand),
    // the tray's count and every IMAP session follow from the loop, by this one route.
    // The log window may be gone before the loop ends; it is looked up at each call.
    m_mailStore.SetMailDirNotice([this] {
        if (auto* window = static_cast<CLogWindow*>(MainWindow()))
            window->MailDirChanged();
        if (m_pImap)
            m_pImap->StoreChanged();
    });
    return created;
}

void CGatewayApp::ReadSwitches()
{
    m_settings.Load(SettingsPath());
    for (const SwitchKey& entry : kSwitchKeys)
        m_switches.*entry.member = m_settings.GetSwitch(kSwitchSection, entry.key, m_switches.*entry.member != 0,
                                                        m_unreadableSwitches);
    m_bSettingsRead = true;
}

void CGatewayApp::StartServices(const ServiceListeners& listeners)
{
    m_network = ReadNetworkSettings(m_settings);
    const net::TlsSettings tls = net::ReadTlsSettings(m_settings, platform::MakerConfigDir());
    for (const std::string& line : m_unreadableSwitches)
        ReportUnreadable(line);
    for (const std::string& line : tls.unreadable)
        ReportUnreadable(line);
    std::string whyTlsIsOff = "it is not turned on (Enabled in section Tls)";
    if (tls.enabled) {
        platform::Result<std::unique_ptr<net::CTlsContext>> context = PrepareTls(tls);
        if (context)
            m_pTlsContext = *std::move(context);
        else
            whyTlsIsOff = context.Error().reason;
    }
    const net::LoginRule loginRule = net::LoginRule::Decide(tls.requireForLogin, m_pTlsContext != nullptr, whyTlsIsOff);
    if (loginRule.GetKind() == net::LoginRule::Kind::Never) {
        const std::string text = "Logins are refused: RequireForLogin asks for TLS, and TLS is off: " + whyTlsIsOff;
        std::fprintf(stderr, "Mailnook: %s\n", text.c_str());
        for (const int port : {kSmtpPort, kPop3Port})
            ReportConvEvent(WM_CONV_ERROR, port, text.c_str());
    }
    StartImap(tls, loginRule);

    mail::SmtpOptions smtpOptions = ReadSmtpSettings(m_settings);
    smtpOptions.passwords = &m_passwords;
    smtpOptions.throttle = &m_loginThrottle;
    auto* smtp = new CSmtpSocket(m_mailStore, {}, smtpOptions);
    auto* pop3 = new CPop3Socket(m_mailStore, m_passwords, m_loginThrottle);
    smtp->SetTlsContext(m_pTlsContext.get());
    pop3->SetTlsContext(m_pTlsContext.get());
    pop3->SetLoginRule(loginRule);
    smtp->SetLoginRule(loginRule);
    listeners.smtp.Listen(kSmtpPort, smtp, {m_network.listenAddress, m_network.smtpPort});
    listeners.pop3.Listen(kPop3Port, pop3, {m_network.listenAddress, m_network.pop3Port});
    if (!m_pTlsContext)
        return;
    if (tls.smtpsPort != 0)
        listeners.smtpTls.ListenAlso(kSmtpPort, *smtp, {m_network.listenAddress, tls.smtpsPort, true});
    if (tls.pop3sPort != 0)
        listeners.pop3Tls.ListenAlso(kPop3Port, *pop3, {m_network.listenAddress, tls.pop3sPort, true});
}

void CGatewayApp::ReportUnreadable(const std::string& line)
{
    const std::string text = "Settings: " + line;
    std::fprintf(stderr, "Mailnook: %s\n", text.c_str());
    for (const int port : {kSmtpPort, kPop3Port})
        ReportConvEvent(WM_CONV_ERROR, port, text.c_str());
}

void CGatewayApp::StartImap(const net::TlsSettings& tls, const net::LoginRule& loginRule)
{
    m_imapSetup.nPort = kImapPort;
    m_imapSetup.pTls = m_pTlsContext.get();
    m_imapSetup.loginRequiresTls = loginRule.GetKind() != net::LoginRule::Kind::Anywhere;
    const std::uint16_t imapsPort = m_pTlsContext ? tls.imapsPort : 0;
    if (m_network.imapPort != 0)
        ImapService().Listen({m_network.listenAddress, m_network.imapPort});
    if (imapsPort != 0)
        ImapService().Listen({m_network.listenAddress, imapsPort, true});
}

imapnet::CImapService& CGatewayApp::ImapService()
{
    if (!m_pImap) {
        m_pImap = std::make_unique<imapnet::CImapService>(m_mailStore, m_passwords, m_loginThrottle, m_imapSetup);
    }
    return *m_pImap;
}

bool CGatewayApp::ImapListensPlain() const
{
    return m_pImap && m_pImap->ListensPlain();
}

void CGatewayApp::ChangeImapPort(std::uint16_t port)
{
    // Without a service there is no listener to close for port 0.
    if (port != 0 || m_pImap) {
        const platform::Result<void> moved = ImapService().MovePlainListener(m_network.listenAddress, port);
        if (!moved) {
            const std::string stays = ImapListensPlain() ? "on port " + std::to_string(m_network.imapPort) : "off";
            platform::MessageBox(moved.Error().reason + ".\n\nIMAP stays " + stays + ".");
            return;
        }
    }
    m_network.imapPort = port;
    // Re-read first, as at the end, so that the rest of the file stays as it is.
    platform::IniFile current;
    current.Load(SettingsPath());
    WriteImapPort(current, port);
    if (const platform::Result<void> saved = current.Save(SettingsPath()); !saved) {
        const std::string text = "IMAP now listens on port " + std::to_string(port) +
                                 ", but the settings were not saved: " + saved.Error().reason;
        std::fprintf(stderr, "Mailnook: %s\n", text.c_str());
        platform::MessageBox(text);
    }
}

platform::Result<std::unique_ptr<net::CTlsContext>> CGatewayApp::PrepareTls(const net::TlsSettings& settings) const
{
    platform::Result<std::unique_ptr<net::CTlsContext>> context = net::PrepareTlsContext(settings);
    // The services still run without TLS; each log says why, as for a port that can't be taken.
    const std::string text = context ? "TLS certificate " + settings.files.certificate + ", SHA-256 fingerprint " + (*context)->Fingerprint()
                                     : "TLS is off: " + context.Error().reason;
    if (!context)
        std::fprintf(stderr, "Mailnook: %s\n", text.c_str());
    for (const int port : {kSmtpPort, kPop3Port})
        ReportConvEvent(context ? WM_CONV_TRACE : WM_CONV_ERROR, port, text.c_str());
    if (!context)
        return context;
    // TLS runs, but the user has something to mend.
    for (const std::string& warning : (*context)->Warnings()) {
        const std::string line = "TLS warning: " + warning;
        std::fprintf(stderr, "Mailnook: %s\n", line.c_str());
        for (const int port : {kSmtpPort, kPop3Port})
            ReportConvEvent(WM_CONV_ERROR, port, line.c_str());
    }
    return context;
}

int CGatewayApp::ExitInstance()
{
    m_mailStore.SetMailDirNotice({});
    m_pImap.reset();
    // A start that ended before reading the settings (another instance runs) must not touch
    // the running instance's file.
    if (m_bSettingsRead)
        WriteSwitches();
    return 0;
}

void CGatewayApp::WriteSwitches()
{
    // Re-read first so that keys the user added by hand while we ran (a port) are kept.
    platform::IniFile current;
    current.Load(SettingsPath());
    for (const SwitchKey& entry : kSwitchKeys)
        current.SetInt(kSwitchSection, entry.key, m_switches.*entry.member);
    // The log window is gone by now, so standard error is the one place left to say it.
    if (const platform::Result<void> saved = current.Save(SettingsPath()); !saved)
        std::fprintf(stderr, "Mailnook: the settings were not saved: %s\n", saved.Error().reason.c_str());
}

bool CGatewayApp::OnCommand(UINT id)
{
    return platform::DispatchCommand<CGatewayApp>(this, kCommands, id);
}

void CGatewayApp::OnAbout()
{
    CAboutDialog dialog;
    dialog.DoModal();
}

void CGatewayApp::OnSettings()
{
    CSettingsDialog dialog;
    dialog.m_bLogSends = m_switches.m_bLogSends;
    dialog.m_bLogRecvs = m_switches.m_bLogRecvs;
    dialog.m_bLogMsgs = m_switches.m_bLogMsgs;
    dialog.m_bAlarm = m_switches.m_bAlarm;
    dialog.m_bNotify = m_switches.m_bNotify;
    dialog.m_nImapPort = m_network.imapPort;
    if (dialog.DoModal() != IDOK)
        return;
    m_switches.m_bLogSends = dialog.m_bLogSends;
    m_switches.m_bLogRecvs = dialog.m_bLogRecvs;
    m_switches.m_bLogMsgs = dialog.m_bLogMsgs;
    m_switches.m_bAlarm = dialog.m_bAlarm;
    m_switches.m_bNotify = dialog.m_bNotify;
    // The configured port again is another try when it could not be taken (in use at the start).
    if (dialog.m_nImapPort != m_network.imapPort || (m_network.imapPort != 0 && !ImapListensPlain()))
        ChangeImapPort(static_cast<std::uint16_t>(dialog.m_nImapPort));
}
