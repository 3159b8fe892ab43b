/*
 * Moves the five switches and the IMAP port between the dialog's controls and its members.
 */
#include "ui/SettingsDialog.h"

#include "res/ResourceIds.h"
#include "shell/DataExchange.h"

CSettingsDialog::CSettingsDialog() : DialogWindow(IDD_SETTINGS) {}

void CSettingsDialog::DoDataExchange(shell::DataExchange& dx)
{
    shell::DDX_Check(dx, IDC_ALARM, m_bAlarm);
    shell::DDX_Check(dx, IDC_LOG_MSGS, m_bLogMsgs);
    shell::DDX_Check(dx, IDC_LOG_RECVS, m_bLogRecvs);
    shell::DDX_Check(dx, IDC_LOG_SENDS, m_bLogSends);
    shell::DDX_Check(dx, IDC_NOTIFY, m_bNotify);
    shell::DDX_Text(dx, IDC_IMAP_PORT, m_nImapPort);
    // Follows the port's transfer, so that it tests the value just read; 0 and 65535 pass.
    shell::DDV_MinMaxInt(dx, m_nImapPort, 0, 65535);
}
