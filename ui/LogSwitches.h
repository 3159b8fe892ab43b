// The five switches: which notices the log window writes, whether a peer's connection beeps,
// and whether new mail is told on the desktop.
// Zero is off, anything else on; a stored value other than 0 and 1 is kept as it is until the
// Settings dialog's OK takes its copy over.
#pragma once

struct LogSwitches {
    int m_bLogSends = 0;
    int m_bLogRecvs = 0;
    int m_bLogMsgs = 1;
    int m_bAlarm = 1;
    int m_bNotify = 1;
};
