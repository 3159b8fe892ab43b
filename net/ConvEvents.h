// Conversation event notices: the only path from the network side to the user interface.
#pragma once

#include "platform/Types.h"

constexpr UINT WM_CONV_CONNECTED = WM_USER + 100;     // 1124: the peer's address, or ""
constexpr UINT WM_CONV_DISCONNECTED = WM_USER + 101;  // 1125: always ""
constexpr UINT WM_CONV_SENT = WM_USER + 102;          // 1126: a reply exactly as sent
constexpr UINT WM_CONV_RECEIVED = WM_USER + 103;      // 1127: a received line without its CR LF
constexpr UINT WM_CONV_TRACE = WM_USER + 104;         // 1128: a progress text
constexpr UINT WM_CONV_ERROR = WM_USER + 105;         // 1129: an error text

// The service ports: they name a service in every notice, whatever port is actually bound.
constexpr int kSmtpPort = 25;
constexpr int kPop3Port = 110;
constexpr int kImapPort = 143;

// Delivers one notice synchronously to the application's main window, looked up at the call;
// dropped when there is none. `text` is zero-terminated and only valid during the call.
void ReportConvEvent(UINT message, int port, const char* text);
