#include "app/GatewayApp.h"

#include "app/GatewaySettings.h"
#include "mail/Pop3Socket.h"
#include "mail/SmtpSocket.h"
#include "net/ConvEvents.h"
#include "platform/XdgPaths.h"
#include "res/ResourceIds.h"
#include "ui/AboutDialog.h"
#include "ui/LogWindow.h"
#include "ui/SettingsDialog.h"

const platform::CommandMapEntry<CGatewayApp> CGatewayApp::kCommands[] = {
    {ID_ABOUT, &CGatewayApp::OnAbout},
    {ID_SETTINGS, &CGatewayApp::OnSettings},
};

CGatewayApp::CGatewayApp() = default;

CGatewayApp& GatewayApp()
{
    return *static_cast<CGatewayApp*>(platform::Application::Instance());
}

std::string CGatewayApp::SettingsPath()
{
    return platform::MakerConfigDir() + "/Mailnook.conf";
}

bool CGatewayApp::InitInstance(CListenSocket& smtpListener, CListenSocket& pop3Listener)
{
    // Another instance holds the lock while its main window exists: end at once and silently.
    if (!m_instanceLock.Acquire("Mailnook"))
        return false;

    ReadSwitches();

    auto* logWindow = new CLogWindow;
    SetMainWindow(logWindow);
    const bool created = logWindow->Create();

    StartServices(smtpListener, pop3Listener);
    return created;
}

void CGatewayApp::ReadSwitches()
{
    m_store.Load(SettingsPath());
    for (const SwitchKey& entry : kSwitchKeys)
        this->*entry.member = m_store.GetInt(kSwitchSection, entry.key, this->*entry.member);
    m_bSettingsRead = true;
}

void CGatewayApp::StartServices(CListenSocket& smtpListener, CListenSocket& pop3Listener) const
{
    const NetworkSettings network = ReadNetworkSettings(m_store);
    smtpListener.Listen(kSmtpPort, new CSmtpSocket, {network.listenAddress, network.smtpPort});
    pop3Listener.Listen(kPop3Port, new CPop3Socket, {network.listenAddress, network.pop3Port});
}

int CGatewayApp::ExitInstance()
{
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
        current.SetInt(kSwitchSection, entry.key, this->*entry.member);
    current.Save(SettingsPath());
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
    dialog.m_bLogSends = m_bLogSends;
    dialog.m_bLogRecvs = m_bLogRecvs;
    dialog.m_bLogMsgs = m_bLogMsgs;
    dialog.m_bAlarm = m_bAlarm;
    if (dialog.DoModal() != IDOK)
        return;
    m_bLogSends = dialog.m_bLogSends;
    m_bLogRecvs = dialog.m_bLogRecvs;
    m_bLogMsgs = dialog.m_bLogMsgs;
    m_bAlarm = dialog.m_bAlarm;
}
