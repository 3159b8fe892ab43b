// One IMAP client on the network: its net::CConnection (descriptor, TLS, queued output) and its
// imap::Session. The session's work is done in slices from the event loop (a zero timer, or the
// socket becoming writable), never more than a few steps in one turn, so a FETCH 1:* or a SEARCH
// over a large mailbox never holds the loop; while its output is above the connection's high
// mark the session does no more work and the client's input waits in the kernel. FETCH bodies
// go out from their files as the socket takes them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "imap/Mailboxes.h"
#include "imap/Session.h"
#include "imapnet/PendingOutput.h"
#include "imapnet/ThrottledLogins.h"
#include "mail/LoginThrottle.h"
#include "mail/PasswordStore.h"
#include "net/Connection.h"
#include "net/ConvLimits.h"
#include "platform/EventDispatcher.h"

namespace net {
class CTlsContext;
}

namespace imapnet {

struct ConnectionSetup {
    int nPort = 143;                                // names the service in notices
    const net::CTlsContext* pTls = nullptr;         // TLS offered (STARTTLS, or the TLS port)
    bool implicitTls = false;                       // the handshake comes before the greeting
    bool loginRequiresTls = false;                  // LOGINDISABLED until TLS runs
    net::ConvLimits limits;
    std::chrono::milliseconds idleLimit{30 * 60 * 1000};  // no command for this long ends it
    imap::ParserLimits parserLimits;
    std::size_t messagesPerStep = 256;
};

class CImapConnection : private net::CConnection::Owner, private imap::OutputSink {
public:
    // Takes the accepted descriptor. `ended` is called once, from inside this object's
    // callbacks, when the conversation is over; the object is destroyed later, from the loop,
    // once IsGone().
    CImapConnection(int fd, imap::Mailboxes& mailboxes, mail::PasswordStore& passwords, mail::LoginThrottle& throttle,
                    const ConnectionSetup& setup, std::function<void()> ended);
    ~CImapConnection() override;
    CImapConnection(const CImapConnection&) = delete;
    CImapConnection& operator=(const CImapConnection&) = delete;

    // Greets the client, or starts the handshake on the TLS port.
    void Start();
    bool HasEnded() const { return m_bEnded; }
    // Ended, and the last bytes have gone out (or could not): safe to destroy.
    bool IsGone() const { return m_bEnded && m_conn.GetState() == net::CConnection::State::Closed; }

private:
    // net::CConnection::Owner
    void OnReadable(std::size_t count) override;
    void OnOutputLow() override;
    void OnSendFailed(const platform::Failure& failure) override;
    // imap::OutputSink
    void Send(std::string_view text) override;
    void SendSection(const std::string& path, const imap::SectionBytes& bytes) override;
    void StartTls() override;
    void Close() override;
    void ResumeAfter(std::chrono::milliseconds delay) override;

    void Greet();
    // Sends what waits, then lets the session work for one turn's share of steps.
    void Run();
    // Hands pending file bytes to the connection; false when the conversation ended.
    bool Flush();
    void UpdateReading();
    void RestartIdleTimer();
    void OnIdle();
    void LogReceived(std::string_view bytes);
    void Trace(const std::string& text) const;
    void End();

    const ConnectionSetup m_setup;
    std::function<void()> m_ended;
    net::CConnection m_conn;
    ThrottledLogins m_logins;
    imap::Session m_session;
    PendingOutput m_pending;
    platform::Timer m_stepTimer;
    platform::Timer m_idleTimer;
    platform::Timer m_handshakeTimer;
    platform::Timer m_resumeTimer;
    std::string m_strLogLine;  // a received line not yet complete, for the log
    std::string m_strSentText;  // the zero-terminated copy of a response being reported
    bool m_bHandshaking = false;
    bool m_bGreetAfterHandshake = false;
    bool m_bCloseWanted = false;
    bool m_bEnded = false;
};

}  // namespace imapnet
