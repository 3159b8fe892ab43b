// Resource, command and control ids. The numbers are part of the behaviour and keep their values.
#pragma once

#include "platform/Types.h"

// Dialog templates.
constexpr int IDD_ABOUT = 100;
constexpr int IDD_LOG_WINDOW = 102;
constexpr int IDD_SETTINGS = 136;

// Icons, the tray's id and menu, the logo bitmap.
constexpr int IDI_APP = 128;
constexpr int IDI_MAIL = 129;
constexpr int IDR_TRAY = 133;
constexpr int IDB_LOGO = 133;
constexpr int IDI_BUSY = 134;
constexpr int IDI_EMPTY = 135;

// Strings: 129, 134 and 135 are the tray tips of the states; this one is the application title.
constexpr int IDS_APP_TITLE = 57344;

// Commands.
constexpr UINT ID_OPEN_LOG = 32771;
constexpr UINT ID_ABOUT = 32772;
constexpr UINT ID_SHUTDOWN = 32773;
constexpr UINT ID_SETTINGS = 32775;

// Controls; -1 is a control without an id.
constexpr int IDC_STATIC = -1;
constexpr int IDC_COPYRIGHT = 1005;
constexpr int IDC_COMMENTS = 1006;
constexpr int IDC_DESCRIPTION = 1007;
constexpr int IDC_VERSION = 1009;
constexpr int IDC_SMTP_LOG = 1042;
constexpr int IDC_SHOW_SMTP = 1043;
constexpr int IDC_SHOW_POP3 = 1044;
constexpr int IDC_POP3_LOG = 1046;
constexpr int IDC_CLEAR = 1047;
constexpr int IDC_LOG_SENDS = 1048;
constexpr int IDC_LOG_RECVS = 1049;
constexpr int IDC_LOG_MSGS = 1050;
constexpr int IDC_ALARM = 1051;
constexpr int IDC_NOTIFY = 1052;
constexpr int IDC_IMAP_PORT = 1053;
