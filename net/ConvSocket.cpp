#include "net/ConvSocket.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <unistd.h>

#include "net/ConvEvents.h"
#include "net/TlsContext.h"
#include "net/TlsSession.h"
#include "platform/FileSystem.h"
#include "platform/Socket.h"

namespace {

// What a read takes when the readable count announced nothing.
constexpr std::size_t kUnannouncedReadSize = 4096;

}  // namespace

CConvSocket::CConvSocket(int nPort, std::chrono::milliseconds idleLimit, const net::ConvLimits& limits)
    : m_nPort(nPort), m_limits(limits), m_idleLimit(limits.idle.value_or(idleLimit))
{
}

CConvSocket::~CConvSocket()
{
    m_holdTimer.Stop();
    m_idleTimer.Stop();
    m_watch.Reset();
    platform::CloseSocket(m_hSocket);
}

void CConvSocket::RestartIdleTimer()
{
    if (m_hSocket >= 0 && !m_bInputHeld && m_idleLimit.count() > 0)
        m_idleTimer.Start(m_idleLimit, [this] { OnIdle(); });
}

void CConvSocket::OnIdle()
{
    if (m_hSocket < 0)
        return;
    if (m_nSending > 0) {
        RestartIdleTimer();
        return;
    }
    ReportConvEvent(WM_CONV_TRACE, m_nPort, "Idle timeout");
    OnClose(0);
}

void CConvSocket::Attach(int fd)
{
    Close();
    if (fd < 0)
        return;
    m_hSocket = fd;
    ++m_nConnection;
    platform::EnableKeepAlive(fd);
    platform::SendWithoutDelay(fd);
    m_watch.Watch(fd, [this] { OnReadable(); });
    RestartIdleTimer();
}

void CConvSocket::StartImplicitTls()
{
    if (m_pTlsContext == nullptr)
        Close();
    if (m_hSocket < 0)
        return;
    m_pTls = std::make_unique<net::CTlsSession>(m_pTlsContext->Get());
    m_bGreetAfterHandshake = true;
}

void CConvSocket::StartTls()
{
    if (m_hSocket < 0 || m_pTlsContext == nullptr || m_pTls)
        return;
    // The reply that accepted the command goes out in plain text, before any record.
    FlushOutput();
    m_pTls = std::make_unique<net::CTlsSession>(m_pTlsContext->Get());
    m_bTlsStarting = true;
}

void CConvSocket::EndTls()
{
    if (m_pTls && !m_bBroken) {
        m_pTls->Shutdown();
        StartReply();
        SendTlsOutput();
    }
    m_pTls.reset();
    m_bTlsStarting = false;
    m_bTlsClosedByPeer = false;
    m_bGreetAfterHandshake = false;
}

void CConvSocket::Close()
{
    if (m_hSocket < 0)
        return;
    // What a reply gathered was reported as sent: it goes out before the connection ends.
    FlushOutput();
    EndTls();
    m_watch.Reset();
    m_idleTimer.Stop();
    m_holdTimer.Stop();
    m_onResume = nullptr;
    m_bInputHeld = false;
    platform::CloseSocket(m_hSocket);
    m_hSocket = -1;
    m_bBroken = false;
    ++m_nConnection;
    m_strPending.Clear();
}

CConvSocket::ReplyBuffer::ReplyBuffer(CConvSocket& conversation) : m_conversation(conversation)
{
    if (conversation.m_nBuffering++ == 0)
        conversation.StartReply();
}

CConvSocket::ReplyBuffer::~ReplyBuffer()
{
    if (--m_conversation.m_nBuffering == 0)
        m_conversation.FlushOutput();
}

void CConvSocket::OnReadable()
{
    const platform::Result<std::size_t> count = platform::ReadableCount(m_hSocket);
    if (count && *count > 0) {
        m_nAnnounced = *count;
        OnReceive(0);
        return;
    }
    if (!platform::PeerHasClosed(m_hSocket)) {
        // Readable, open, and nothing announced: bytes the count does not show (it stops at an
        // urgent mark, for one). They are read all the same, since readiness left unconsumed
        // would wake the loop again at once, for ever.
        m_nAnnounced = kUnannouncedReadSize;
        OnReceive(0);
        return;
    }
    // Readable with nothing to read: the peer closed or the connection failed.
    // Without close_notify a cut-off connection looks like an ended one; the conversation ends
    // either way, but the log says which.
    if (m_pTls)
        ReportConvEvent(WM_CONV_TRACE, m_nPort,
                        m_pTls->IsEstablished() ? "Connection closed without TLS close_notify"
                                                : "TLS handshake failed: the peer closed the connection");
    OnClose(0);
}

std::string CConvSocket::PeerAddress() const
{
    const platform::Result<std::string> address = platform::PeerAddress(m_hSocket);
    return address ? *address : std::string();
}

void CConvSocket::Greet(int)
{
    const platform::Result<std::string> address = platform::PeerAddress(m_hSocket);
    if (!address)
        ReportConvEvent(WM_CONV_ERROR, m_nPort, "Can't get peer name\n");
    ReportConvEvent(WM_CONV_CONNECTED, m_nPort, address ? address->c_str() : "");
}

void CConvSocket::OnReceive(int)
{
    // The readiness check has just asked the kernel; asking again would cost a system call more
    // for every command.
    std::size_t count = std::exchange(m_nAnnounced, 0);
    // Held input stays in the socket until the hold ends.
    if (m_hSocket < 0 || m_bInputHeld)
        return;
    if (count == 0) {
        const platform::Result<std::size_t> readable = platform::ReadableCount(m_hSocket);
        if (!readable || *readable == 0)
            return;
        count = *readable;
    }
    const unsigned connection = m_nConnection;
    if (!ReadArrival(count) || m_nConnection != connection)
        return;
    ProcessPendingLines();
}

void CConvSocket::ProcessPendingLines()
{
    const unsigned connection = m_nConnection;
    while (auto line = m_strPending.PeekLine()) {
        if (!ProcessLine(*line))
            return;
        // The line's handling may have closed the connection (QUIT, a failed send): the rest of
        // this arrival belongs to nobody. The buffer was emptied with the close.
        if (m_nConnection != connection)
            return;
        m_strPending.ConsumeLine();
        CloseIfBroken();
        if (m_nConnection != connection || m_bInputHeld)
            return;
        if (std::exchange(m_bTlsStarting, false)) {
            if (m_strPending.IsEmpty())
                return;
            ReportConvEvent(WM_CONV_TRACE, m_nPort, "Plain text after the TLS start");
            OnClose(0);
            return;
        }
    }
    if (std::exchange(m_bTlsClosedByPeer, false)) {
        ReportConvEvent(WM_CONV_TRACE, m_nPort, "TLS closed by the peer");
        OnClose(0);
        return;
    }
    if (m_strPending.PendingSize() > kMaxPendingBytes) {
        m_strPending.Release();
        ReportConvEvent(WM_CONV_ERROR, m_nPort, "Line too long");
        OnClose(0);
    }
}

bool CConvSocket::ReadArrival(std::size_t count)
{
    if (m_pTls)
        return ReadThroughTls(count);
    const platform::Result<std::size_t> got = platform::ReadSome(m_hSocket, m_strPending.PrepareAppend(count), count);
    m_strPending.Commit(got ? *got : 0);
    RestartIdleTimer();
    return true;
}

bool CConvSocket::ReadThroughTls(std::size_t count)
{
    m_strWireIn.resize(count);
    const platform::Result<std::size_t> got = platform::ReadSome(m_hSocket, m_strWireIn.data(), count);
    if (!got || *got == 0)
        return true;
    RestartIdleTimer();
    const bool wasEstablished = m_pTls->IsEstablished();
    const auto outcome = m_pTls->Receive(m_strWireIn.data(), *got, m_strPending);
    // The answer to the handshake goes out even when the handshake failed: it holds the alert.
    // It is a reply of its own, with its own time bound.
    StartReply();
    SendTlsOutput();
    switch (outcome) {
    case net::CTlsSession::Outcome::Continue:
        break;
    case net::CTlsSession::Outcome::Established: {
        const std::string text = "TLS started: " + m_pTls->Description();
        ReportConvEvent(WM_CONV_TRACE, m_nPort, text.c_str());
        if (std::exchange(m_bGreetAfterHandshake, false)) {
            Greet(0);
            CloseIfBroken();
        }
        break;
    }
    case net::CTlsSession::Outcome::Closed:
        // The lines that came before the alert are still handled; the conversation ends after.
        m_bTlsClosedByPeer = true;
        break;
    case net::CTlsSession::Outcome::Failed: {
        const std::string text = (wasEstablished ? "TLS failed: " : "TLS handshake failed: ") + m_pTls->FailureReason();
        ReportConvEvent(WM_CONV_TRACE, m_nPort, text.c_str());
        m_bBroken = true;  // no close_notify after a failure
        OnClose(0);
        return false;
    }
    }
    return true;
}

bool CConvSocket::SendTlsOutput()
{
    const std::string& output = m_pTls->TakeOutput();
    return output.empty() || SendToSocket(output.data(), output.size());
}

void CConvSocket::HoldInput(std::chrono::milliseconds delay, std::function<void()> resume)
{
    if (m_hSocket < 0)
        return;
    m_bInputHeld = true;
    m_onResume = std::move(resume);
    // Without the watch the peer's bytes wait in the socket; a level-triggered watch would
    // otherwise fire again and again for bytes nobody reads.
    m_watch.Reset();
    m_idleTimer.Stop();
    m_holdTimer.Start(delay, [this] { ResumeInput(); });
}

void CConvSocket::ResumeInput()
{
    const unsigned connection = m_nConnection;
    m_bInputHeld = false;
    if (const std::function<void()> resume = std::exchange(m_onResume, nullptr))
        resume();
    CloseIfBroken();
    if (m_nConnection != connection || m_bInputHeld)
        return;
    m_watch.Watch(m_hSocket, [this] { OnReadable(); });
    RestartIdleTimer();
    ProcessPendingLines();
}

void CConvSocket::OnClose(int)
{
    m_strPending.Clear();
    Close();
    ReportConvEvent(WM_CONV_DISCONNECTED, m_nPort, "");
}

void CConvSocket::CloseIfBroken()
{
    if (m_hSocket >= 0 && m_bBroken)
        OnClose(0);
}

bool CConvSocket::ProcessLine(std::string_view line)
{
    // Notices carry zero-terminated text, so the line is copied for its report, into storage
    // that is kept: a large message is hundreds of thousands of lines.
    m_strLineText.assign(line);
    ReportConvEvent(WM_CONV_RECEIVED, m_nPort, m_strLineText.c_str());
    return true;
}

bool CConvSocket::SendBytes(const char* data, std::size_t size)
{
    if (m_hSocket < 0 || m_bBroken)
        return false;
    if (m_nBuffering == 0)
        StartReply();
    m_nReplyBytes += size;
    if (m_nBuffering == 0)
        return SendNow(data, size);
    constexpr std::size_t kFlushAt = 64 * 1024;
    m_strOutput.append(data, size);
    return m_strOutput.size() < kFlushAt || FlushOutput();
}

bool CConvSocket::FlushOutput()
{
    std::string output;
    output.swap(m_strOutput);
    return output.empty() || (m_hSocket >= 0 && !m_bBroken && SendNow(output.data(), output.size()));
}

void CConvSocket::StartReply()
{
    m_replyStart = std::chrono::steady_clock::now();
    m_nReplyBytes = 0;
}

bool CConvSocket::SendNow(const char* data, std::size_t size)
{
    if (!m_pTls)
        return SendToSocket(data, size);
    if (!m_pTls->Write(data, size)) {
        m_bBroken = true;
        return false;
    }
    return SendTlsOutput();
}

bool CConvSocket::SendToSocket(const char* data, std::size_t size)
{
    // The bound grows with what the reply has been handed so far, so a long transfer that keeps
    // the pace is never cut, and a trickle is cut once it falls behind.
    const auto allowance = std::chrono::milliseconds(m_nReplyBytes * 1000 / std::max<std::size_t>(m_limits.slowestSendRate, 1));
    ++m_nSending;
    const bool sent = static_cast<bool>(
        platform::SendAll(m_hSocket, data, size, m_limits.sendStall, m_replyStart + m_limits.sendStall + allowance));
    --m_nSending;
    if (sent)
        return true;
    // No further byte can reach this peer; the conversation is ended once the code that sent
    // has returned (CloseIfBroken), so that a protocol class is never closed under its feet.
    m_bBroken = true;
    return false;
}

bool CConvSocket::SendText(const char* text)
{
    ReportConvEvent(WM_CONV_SENT, m_nPort, text);
    return SendBytes(text, std::char_traits<char>::length(text));
}

bool CConvSocket::SendFile(const char* path)
{
    ReportConvEvent(WM_CONV_TRACE, m_nPort, "** Sending file ***");
    const platform::Result<platform::UniqueFd> file = platform::OpenForReading(path);
    if (!file) {
        ReportConvEvent(WM_CONV_ERROR, m_nPort, "Can't open file");
        return false;
    }
    return StreamFile(file->Get(), 4096, [this](const char* data, std::size_t size) {
        return SendBytes(data, size) ? BlockOutcome::Continue : BlockOutcome::Failed;
    });
}

bool CConvSocket::StreamFileBlocks(int fd, std::size_t blockSize, BlockOutcome (*send)(void*, const char*, std::size_t),
                                   void* context)
{
    const std::unique_ptr<char[]> block(new char[blockSize]);
    for (;;) {
        const platform::Result<std::size_t> got = platform::ReadFileSome(fd, block.get(), blockSize);
        if (!got) {
            ReportConvEvent(WM_CONV_ERROR, m_nPort, "Failed to read file");
            return false;
        }
        if (*got == 0)
            return true;
        switch (send(context, block.get(), *got)) {
        case BlockOutcome::Continue:
            break;
        case BlockOutcome::Finished:
            return true;
        case BlockOutcome::Failed:
            ReportConvEvent(WM_CONV_ERROR, m_nPort, "Failed to write data to client socket");
            return false;
        }
    }
}
