#include "ui/SettingsDialog.h"

#include "platform/qt/DataExchange.h"
#include "res/ResourceIds.h"

CSettingsDialog::CSettingsDialog() : DialogWindow(IDD_SETTINGS) {}

void CSettingsDialog::DoDataExchange(platform::DataExchange& dx)
{
    platform::DDX_Check(dx, IDC_ALARM, m_bAlarm);
    platform::DDX_Check(dx, IDC_LOG_MSGS, m_bLogMsgs);
    platform::DDX_Check(dx, IDC_LOG_RECVS, m_bLogRecvs);
    platform::DDX_Check(dx, IDC_LOG_SENDS, m_bLogSends);
}
