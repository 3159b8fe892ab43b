// The application object: the single-instance rule, the four settings, the main window and the
// two services, the About and Settings commands, and the orderly end.
#pragma once

#include <span>
#include <string>

#include "net/ListenSocket.h"
#include "platform/IniFile.h"
#include "platform/SingleInstance.h"
#include "platform/Window.h"

class CGatewayApp : public platform::Application {
public:
    CGatewayApp();

    // Start-up; true when the event loop is to run. The listeners are the process's static ones.
    bool InitInstance(CListenSocket& smtpListener, CListenSocket& pop3Listener);
    // After the event loop: writes the four switches (only when start-up got that far).
    int ExitInstance();

    // The four switches, read by the log window at every notice; zero is off, anything else on.
    int m_bLogSends = 0;
    int m_bLogRecvs = 0;
    int m_bLogMsgs = 1;
    int m_bAlarm = 1;

    // Where the settings live: $XDG_CONFIG_HOME/Quillmoor/Mailnook.conf.
    static std::string SettingsPath();

    // The About box, from command ID_ABOUT.
    void OnAbout();
    // The Settings dialog on a copy of the four switches, taken over only on OK (ID_SETTINGS).
    void OnSettings();

    bool OnCommand(UINT id) override;

private:
    static const platform::CommandMapEntry<CGatewayApp> kCommands[];

    void ReadSwitches();
    void WriteSwitches();
    void StartServices(CListenSocket& smtpListener, CListenSocket& pop3Listener) const;

    platform::SingleInstanceLock m_instanceLock;
    platform::IniFile m_store;
    bool m_bSettingsRead = false;
};

// The one application object of the program.
CGatewayApp& GatewayApp();
