#include "imapnet/ImapConnection.h"

#include <algorithm>

#include "net/ConvEvents.h"
#include "net/TlsContext.h"
#include "net/TlsSession.h"
#include "platform/Socket.h"

namespace imapnet {

namespace {

// Session steps in one turn of the loop; each is one command or one slice of messages.
constexpr int kStepsPerTurn = 8;
// File bytes handed to the socket in one turn, so that other clients are served in between.
constexpr std::size_t kFileBytesPerTurn = 1024 * 1024;
// One read from the socket; the parser holds what a command needs.
constexpr std::size_t kReadAtOnce = 64 * 1024;
// A received line longer than this is logged in pieces (a literal of a whole message, say).
constexpr std::size_t kLogLineLimit = 4096;
// As the other services word it, followed by the reason.
constexpr const char* kWriteFailure = "Failed to write data to client socket";

imap::SessionConfig SessionConfigFor(const ConnectionSetup& setup)
{
    imap::SessionConfig config;
    config.tlsOffered = setup.pTls != nullptr && !setup.implicitTls;
    config.tlsActive = setup.implicitTls;
    config.loginRequiresTls = setup.loginRequiresTls;
    config.limits = setup.parserLimits;
    config.messagesPerStep = setup.messagesPerStep;
    return config;
}

std::string PeerOf(int fd)
{
    const platform::Result<std::string> address = platform::PeerAddress(fd);
    return address ? *address : std::string();
}

}  // namespace

CImapConnection::CImapConnection(int fd, imap::Mailboxes& mailboxes, mail::PasswordStore& passwords,
                                 mail::LoginThrottle& throttle, const ConnectionSetup& setup,
                                 std::function<void()> ended)
    : m_setup(setup), m_ended(std::move(ended)), m_conn(fd, *this, setup.limits),
      m_logins(throttle, PeerOf(fd)), m_session(mailboxes, passwords, m_logins, *this, SessionConfigFor(setup))
{
}

CImapConnection::~CImapConnection()
{
    m_stepTimer.Stop();
    m_idleTimer.Stop();
    m_handshakeTimer.Stop();
    m_resumeTimer.Stop();
}

void CImapConnection::Start()
{
    const platform::Result<std::string> address = platform::PeerAddress(m_conn.Fd());
    ReportConvEvent(WM_CONV_CONNECTED, m_setup.nPort, address ? address->c_str() : "");
    RestartIdleTimer();
    if (!m_setup.implicitTls) {
        Greet();
        return;
    }
    if (m_setup.pTls == nullptr) {
        End();
        return;
    }
    m_bGreetAfterHandshake = true;
    StartTls();
    UpdateReading();
}

void CImapConnection::Greet()
{
    m_session.Greet();
    Run();
}

void CImapConnection::Run()
{
    if (m_bEnded)
        return;
    m_stepTimer.Stop();
    // A turn's responses go out together (in pieces of 64 KiB when long), so a FETCH over many
    // messages costs the client one wake-up a turn instead of one a message.
    m_conn.StartReply();
    m_conn.BeginGather();
    for (int steps = 0; Flush(); ++steps) {
        if (m_bCloseWanted) {
            End();
            return;
        }
        if (m_conn.Queued() > net::CConnection::kHighMark) {
            // The rest waits until the client has taken most of what it was sent.
            m_conn.WakeWhenWritable();
            break;
        }
        if (steps == kStepsPerTurn) {
            m_stepTimer.Start(std::chrono::milliseconds(0), [this] { Run(); });
            break;
        }
        // Without more to do it waits for input, a pause or the handshake.
        if (!m_session.Step() && m_pending.IsEmpty() && !m_bCloseWanted)
            break;
    }
    static_cast<void>(m_conn.EndGather());  // a failure is seen through IsBroken
    if (!m_bEnded && m_conn.IsBroken())
        End();
    UpdateReading();
}

bool CImapConnection::Flush()
{
    if (m_bEnded)
        return false;
    switch (m_pending.Pump(m_conn, net::CConnection::kLowMark, kFileBytesPerTurn)) {
    case PendingOutput::Outcome::Drained:
        return true;
    case PendingOutput::Outcome::Waiting:
        m_conn.WakeWhenWritable();
        return false;
    case PendingOutput::Outcome::ReadFailed:
        // The size of the literal is out already: the answer cannot be completed.
        ReportConvEvent(WM_CONV_ERROR, m_setup.nPort, "Failed to read a message file while sending it");
        End();
        return false;
    case PendingOutput::Outcome::SendFailed:
        End();
        return false;
    }
    return false;
}

void CImapConnection::UpdateReading()
{
    if (m_bEnded)
        return;
    const bool outputLow = m_pending.IsEmpty() && m_conn.Queued() <= net::CConnection::kHighMark;
    m_conn.SetReading(m_bHandshaking || (outputLow && m_session.WantsInput()));
}

void CImapConnection::OnReadable(std::size_t count)
{
    if (count == 0) {
        if (const net::CTlsSession* tls = m_conn.Tls(); tls != nullptr && !tls->IsEstablished())
            Trace("TLS handshake failed: the peer closed the connection");
        End();
        return;
    }
    const net::CTlsSession* tls = m_conn.Tls();
    const bool wasEstablished = tls != nullptr && tls->IsEstablished();
    const net::CConnection::Arrival arrival = m_conn.Read(std::min(count, kReadAtOnce));
    if (arrival.received == 0) {
        End();
        return;
    }
    RestartIdleTimer();
    bool closedByPeer = false;
    switch (arrival.tls) {
    case net::CConnection::Arrival::Tls::None:
        break;
    case net::CConnection::Arrival::Tls::Established:
        m_bHandshaking = false;
        m_handshakeTimer.Stop();
        Trace("TLS started: " + m_conn.Tls()->Description());
        if (std::exchange(m_bGreetAfterHandshake, false))
            m_session.Greet();
        else
            m_session.TlsStarted();
        break;
    case net::CConnection::Arrival::Tls::Closed:
        closedByPeer = true;
        break;
    case net::CConnection::Arrival::Tls::Failed:
        Trace((wasEstablished ? "TLS failed: " : "TLS handshake failed: ") + arrival.tlsFailure);
        End();
        return;
    }
    net::LineBuffer& input = m_conn.Input();
    if (!input.IsEmpty()) {
        LogReceived(input.Pending());
        m_session.Feed(input.Pending());
        input.Clear();
    }
    Run();
    if (closedByPeer && !m_bEnded) {
        Trace("TLS closed by the peer");
        End();
    }
}

void CImapConnection::OnOutputLow()
{
    Run();
}

void CImapConnection::OnSendFailed(const platform::Failure&)
{
    End();
}

void CImapConnection::Send(std::string_view text)
{
    if (m_bEnded)
        return;
    m_strSentText.assign(text);
    ReportConvEvent(WM_CONV_SENT, m_setup.nPort, m_strSentText.c_str());
    if (!m_pending.IsEmpty()) {
        m_pending.AddText(text);
        return;
    }
    m_conn.StartReply();
    static_cast<void>(m_conn.Send(text.data(), text.size()));  // a failure is seen by Run through IsBroken
}

void CImapConnection::SendSection(const std::string& path, const imap::SectionBytes& bytes)
{
    if (m_bEnded)
        return;
    if (m_pending.IsEmpty())
        m_conn.StartReply();
    m_pending.AddSection(path, bytes);
}

void CImapConnection::StartTls()
{
    if (m_setup.pTls == nullptr || m_conn.Tls() != nullptr)
        return;
    // What is queued (the OK to STARTTLS) goes out in plain text before the first record.
    m_conn.StartTls(m_setup.pTls->Get());
    m_bHandshaking = true;
    m_handshakeTimer.Start(m_setup.limits.tlsHandshake, [this] {
        Trace("TLS handshake failed: not completed in time");
        End();
    });
}

void CImapConnection::Close()
{
    m_bCloseWanted = true;
}

void CImapConnection::ResumeAfter(std::chrono::milliseconds delay)
{
    m_resumeTimer.Start(delay, [this] {
        m_session.Resume();
        Run();
    });
}

void CImapConnection::RestartIdleTimer()
{
    if (!m_bEnded && m_setup.idleLimit.count() > 0)
        m_idleTimer.Start(m_setup.idleLimit, [this] { OnIdle(); });
}

void CImapConnection::OnIdle()
{
    // A client still taking our bytes is not idle.
    if (!m_pending.IsEmpty() || m_conn.IsSending()) {
        RestartIdleTimer();
        return;
    }
    Trace("Idle timeout");
    if (!m_bHandshaking)
        Send("* BYE Autologout: no command for too long\r\n");
    End();
}

void CImapConnection::LogReceived(std::string_view bytes)
{
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        m_strLogLine.append(bytes.substr(0, end));
        bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
        if (end == std::string_view::npos && m_strLogLine.size() < kLogLineLimit)
            return;
        if (!m_strLogLine.empty() && m_strLogLine.back() == '\r')
            m_strLogLine.pop_back();
        ReportConvEvent(WM_CONV_RECEIVED, m_setup.nPort, m_strLogLine.c_str());
        m_strLogLine.clear();
    }
}

void CImapConnection::Trace(const std::string& text) const
{
    ReportConvEvent(WM_CONV_TRACE, m_setup.nPort, text.c_str());
}

void CImapConnection::End()
{
    if (m_bEnded)
        return;
    m_bEnded = true;
    m_stepTimer.Stop();
    m_idleTimer.Stop();
    m_handshakeTimer.Stop();
    m_resumeTimer.Stop();
    m_conn.SetReading(false);
    m_conn.Close();  // what is queued goes out first
    // Whichever way the end came (a send, the stall or pace limits, the last bytes just now),
    // a connection that could not send says why.
    if (const platform::Result<void> broken = m_conn.Broken(); !broken) {
        const std::string text = std::string(kWriteFailure) + ": " + broken.Error().reason;
        ReportConvEvent(WM_CONV_ERROR, m_setup.nPort, text.c_str());
    }
    ReportConvEvent(WM_CONV_DISCONNECTED, m_setup.nPort, "");
    m_ended();
}

}  // namespace imapnet
