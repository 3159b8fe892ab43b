// The Settings dialog: five check boxes for the five switches and the IMAP port (0..65535, 0 for
// none). It works on its own copy, which the caller takes over only when the dialog ends with OK;
// OK with a port out of range or no number says so and keeps the dialog open.
#pragma once

#include "shell/DialogWindow.h"

class CSettingsDialog : public shell::DialogWindow {
public:
    CSettingsDialog();

    int m_bAlarm = 0;
    int m_bLogMsgs = 0;
    int m_bLogRecvs = 0;
    int m_bLogSends = 0;
    int m_bNotify = 0;
    int m_nImapPort = 0;

protected:
    void DoDataExchange(shell::DataExchange& dx) override;
};
