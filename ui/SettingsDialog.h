// The Settings dialog: five check boxes for the five switches. It works on its own copy, which
// the caller takes over only when the dialog ends with OK.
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

protected:
    void DoDataExchange(shell::DataExchange& dx) override;
};
