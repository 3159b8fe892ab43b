#include "net/ConvSocket.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "net/ConvEvents.h"
#include "net/TlsContext.h"
#include "net/TlsSession.h"
#include "platform/FileSystem.h"
#include "platform/Socket.h"

namespace {

// One turn of the event loop reads at most this much of a file to a peer that takes it as
// fast as it comes, so that the other service and the desktop are served in between.
constexpr std::size_t kStreamPerTurn = 1024 * 1024;
// A file's transfer that could not hand its bytes on; the reason follows when it is known.
constexpr const char* kWriteFailure = "Failed to write data to client socket";

}  // namespace

CConvSocket::CConvSocket(int nPort, std::chrono::milliseconds idleLimit, const net::ConvLimits& limits)
    : m_nPort(nPort), m_limits(limits), m_idleLimit(limits.idle.value_or(idleLimit))
{
}

CConvSocket::~CConvSocket()
{
    m_holdTimer.Stop();
    m_idleTimer.Stop();
    m_handshakeTimer.Stop();
    m_pConn.reset();
}

void CConvSocket::RestartIdleTimer()
{
    if (IsOpen() && !m_bInputHeld && m_idleLimit.count() > 0)
        m_idleTimer.Start(m_idleLimit, [this] { OnIdle(); });
}

void CConvSocket::OnIdle()
{
    if (!IsOpen())
        return;
    // A peer that is being sent to is not idle, also while the kernel still holds our bytes.
    if (m_pStream || m_pConn->IsSending()) {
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
    ++m_nConnection;
    net::CConnection::Owner& owner = *this;
    m_pConn = std::make_unique<net::CConnection>(fd, owner, m_limits);
    UpdateReading();
    RestartIdleTimer();
}

void CConvSocket::StartHandshakeTimer()
{
    m_handshakeTimer.Start(m_limits.tlsHandshake, [this] {
        ReportConvEvent(WM_CONV_TRACE, m_nPort, "TLS handshake failed: not completed in time");
        OnClose(0);
    });
}

void CConvSocket::StartImplicitTls()
{
    if (m_pTlsContext == nullptr)
        Close();
    if (!IsOpen())
        return;
    m_pConn->StartTls(m_pTlsContext->Get());
    m_bGreetAfterHandshake = true;
    StartHandshakeTimer();
}

void CConvSocket::StartTls()
{
    if (!IsOpen() || m_pTlsContext == nullptr || m_pConn->Tls() != nullptr)
        return;
    // The reply that accepted the command goes out in plain text, before any record: the
    // connection sends what it queued before TLS first.
    m_pConn->StartTls(m_pTlsContext->Get());
    m_bTlsStarting = true;
    StartHandshakeTimer();
}

void CConvSocket::Close()
{
    if (!IsOpen())
        return;
    m_pStream.reset();
    m_idleTimer.Stop();
    m_holdTimer.Stop();
    m_handshakeTimer.Stop();
    m_hangupWatch.Reset();
    m_onResume = nullptr;
    m_bInputHeld = false;
    m_bTlsStarting = false;
    m_bTlsClosedByPeer = false;
    m_bGreetAfterHandshake = false;
    ++m_nConnection;
    m_pConn->Close();
}

CConvSocket::ReplyBuffer::ReplyBuffer(CConvSocket& conversation)
    : m_conversation(conversation), m_nConnection(conversation.m_nConnection)
{
    if (!conversation.IsOpen())
        return;
    // Inside a file's transfer the reply goes on; its time bound began with the transfer.
    if (!conversation.m_pStream)
        conversation.m_pConn->StartReply();
    conversation.m_pConn->BeginGather();
}

CConvSocket::ReplyBuffer::~ReplyBuffer()
{
    if (m_conversation.m_nConnection == m_nConnection && m_conversation.IsOpen())
        static_cast<void>(m_conversation.m_pConn->EndGather());  // a failed send is seen through IsBroken
}

bool CConvSocket::CanTakeLines() const
{
    return IsOpen() && !m_bInputHeld && !m_pStream && m_pConn->Queued() <= net::CConnection::kHighMark;
}

void CConvSocket::UpdateReading()
{
    if (IsOpen())
        m_pConn->SetReading(CanTakeLines());
}

void CConvSocket::OnReadable(std::size_t count)
{
    if (count > 0) {
        m_nAnnounced = count;
        OnReceive(0);
        return;
    }
    // Readable with nothing to read: the peer closed or the connection failed.
    // Without close_notify a cut-off connection looks like an ended one; the conversation ends
    // either way, but the log says which.
    if (const net::CTlsSession* tls = m_pConn->Tls())
        ReportConvEvent(WM_CONV_TRACE, m_nPort,
                        tls->IsEstablished() ? "Connection closed without TLS close_notify"
                                             : "TLS handshake failed: the peer closed the connection");
    OnClose(0);
}

std::string CConvSocket::PeerAddress() const
{
    const platform::Result<std::string> address = platform::PeerAddress(IsOpen() ? m_pConn->Fd() : -1);
    return address ? *address : std::string();
}

void CConvSocket::Greet(int)
{
    const platform::Result<std::string> address = platform::PeerAddress(IsOpen() ? m_pConn->Fd() : -1);
    if (!address)
        ReportConvEvent(WM_CONV_ERROR, m_nPort, "Can't get peer name\n");
    ReportConvEvent(WM_CONV_CONNECTED, m_nPort, address ? address->c_str() : "");
}

void CConvSocket::OnReceive(int)
{
    // The readiness check has just asked the kernel; asking again would cost a system call more
    // for every command.
    std::size_t count = std::exchange(m_nAnnounced, 0);
    // Held input stays in the socket until the hold ends, and so does input that comes while
    // our replies wait.
    if (!CanTakeLines())
        return;
    if (count == 0) {
        const platform::Result<std::size_t> readable = m_pConn->ReadableCount();
        if (!readable || *readable == 0)
            return;
        count = *readable;
    }
    // No line is longer than this: a larger arrival is read in turns, so that a peer that sends
    // much and reads nothing fills the kernel's buffers, not ours.
    count = std::min(count, kMaxPendingBytes);
    const unsigned connection = m_nConnection;
    if (!ReadArrival(count) || m_nConnection != connection)
        return;
    ProcessPendingLines();
}

void CConvSocket::ProcessPendingLines()
{
    const unsigned connection = m_nConnection;
    // A message box opened by a line's handling runs the loop: the same connection's lines are
    // not handled inside it, but after it, in order.
    if (m_nProcessing == connection)
        return;
    while (CanTakeLines()) {
        net::LineBuffer& input = m_pConn->Input();
        const auto line = input.PeekLine();
        if (!line)
            break;
        m_nProcessing = connection;
        const bool taken = ProcessLine(*line);
        m_nProcessing = 0;
        if (!taken)
            return;
        // The line's handling may have closed the connection (QUIT, a failed send): the rest of
        // this arrival belongs to nobody.
        if (m_nConnection != connection)
            return;
        input.ConsumeLine();
        CloseIfBroken();
        if (m_nConnection != connection || m_bInputHeld)
            return;
        if (std::exchange(m_bTlsStarting, false)) {
            if (input.IsEmpty()) {
                UpdateReading();
                return;
            }
            ReportConvEvent(WM_CONV_TRACE, m_nPort, "Plain text after the TLS start");
            OnClose(0);
            return;
        }
    }
    if (!IsOpen())
        return;
    UpdateReading();
    // Lines are left for when the queue has run low again.
    if (!CanTakeLines())
        return;
    if (std::exchange(m_bTlsClosedByPeer, false)) {
        ReportConvEvent(WM_CONV_TRACE, m_nPort, "TLS closed by the peer");
        OnClose(0);
        return;
    }
    net::LineBuffer& input = m_pConn->Input();
    if (input.PendingSize() > kMaxPendingBytes) {
        input.Release();
        ReportConvEvent(WM_CONV_ERROR, m_nPort, "Line too long");
        OnClose(0);
    }
}

bool CConvSocket::ReadArrival(std::size_t count)
{
    const net::CTlsSession* tls = m_pConn->Tls();
    const bool wasEstablished = tls != nullptr && tls->IsEstablished();
    const net::CConnection::Arrival arrival = m_pConn->Read(count);
    if (tls == nullptr || arrival.received > 0)
        RestartIdleTimer();
    switch (arrival.tls) {
    case net::CConnection::Arrival::Tls::None:
        break;
    case net::CConnection::Arrival::Tls::Established: {
        m_handshakeTimer.Stop();
        const std::string text = "TLS started: " + tls->Description();
        ReportConvEvent(WM_CONV_TRACE, m_nPort, text.c_str());
        if (std::exchange(m_bGreetAfterHandshake, false)) {
            const unsigned connection = m_nConnection;
            Greet(0);
            CloseIfBroken();
            return m_nConnection == connection;
        }
        break;
    }
    case net::CConnection::Arrival::Tls::Closed:
        // The lines that came before the alert are still handled; the conversation ends after.
        m_bTlsClosedByPeer = true;
        break;
    case net::CConnection::Arrival::Tls::Failed: {
        const std::string text = (wasEstablished ? "TLS failed: " : "TLS handshake failed: ") + arrival.tlsFailure;
        ReportConvEvent(WM_CONV_TRACE, m_nPort, text.c_str());
        OnClose(0);
        return false;
    }
    }
    return true;
}

void CConvSocket::HoldInput(std::chrono::milliseconds delay, std::function<void()> resume)
{
    if (!IsOpen())
        return;
    m_bInputHeld = true;
    m_onResume = std::move(resume);
    // Without the watch the peer's bytes wait in the socket; a level-triggered watch would
    // otherwise fire again and again for bytes nobody reads.
    UpdateReading();
    m_idleTimer.Stop();
    m_holdTimer.Start(delay, [this] { ResumeInput(); });
    // Without the read watch a peer that leaves goes unseen; a pause would keep the service
    // busy for its whole length. A hold of one loop turn needs no watch.
    if (delay.count() > 0) {
        if (const platform::Result<void> watched = m_hangupWatch.Watch(m_pConn->Fd(), [this] { OnHangupDuringHold(); }); !watched) {
            const std::string text = "Cannot watch for the peer leaving during the pause: " + watched.Error().reason;
            ReportConvEvent(WM_CONV_ERROR, m_nPort, text.c_str());
        }
    }
}

void CConvSocket::OnHangupDuringHold()
{
    m_hangupWatch.Reset();
    // A peer that sent further lines before its end may have closed only its sending half (a
    // script piping its commands), and is owed their answers after the pause; the read path sees
    // the end then. One that has nothing more to be answered is gone for good.
    const platform::Result<std::size_t> unread = m_pConn->ReadableCount();
    if (!m_pConn->Input().IsEmpty() || (unread && *unread > 0))
        return;
    ReportConvEvent(WM_CONV_TRACE, m_nPort, "The peer left during the pause");
    OnClose(0);
}

void CConvSocket::ResumeInput()
{
    const unsigned connection = m_nConnection;
    m_bInputHeld = false;
    m_hangupWatch.Reset();
    if (const std::function<void()> resume = std::exchange(m_onResume, nullptr))
        resume();
    CloseIfBroken();
    if (m_nConnection != connection || m_bInputHeld)
        return;
    UpdateReading();
    RestartIdleTimer();
    ProcessPendingLines();
}

void CConvSocket::OnClose(int)
{
    Close();
    ReportConvEvent(WM_CONV_DISCONNECTED, m_nPort, "");
}

void CConvSocket::CloseIfBroken()
{
    if (IsOpen() && m_pConn->IsBroken())
        OnClose(0);
}

void CConvSocket::OnOutputLow()
{
    if (m_pStream) {
        const unsigned connection = m_nConnection;
        ContinueStream();
        AfterStreamStep(connection);
        return;
    }
    if (!CanTakeLines())
        return;
    UpdateReading();
    ProcessPendingLines();
}

void CConvSocket::ReportWriteFailure(const platform::Failure& failure)
{
    const std::string text = std::string(kWriteFailure) + ": " + failure.reason;
    ReportConvEvent(WM_CONV_ERROR, m_nPort, text.c_str());
}

void CConvSocket::OnSendFailed(const platform::Failure& failure)
{
    if (m_pStream) {
        const unsigned connection = m_nConnection;
        ReportWriteFailure(failure);
        FinishStream(false);
        AfterStreamStep(connection);
        return;
    }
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
    if (!IsOpen())
        return false;
    // A send outside a gathered reply or a file's transfer is a reply of its own.
    if (!m_pStream)
        m_pConn->StartReply();
    // The reason of a failed send stays with the connection, for the report of a file's transfer.
    return static_cast<bool>(m_pConn->Send(data, size));
}

bool CConvSocket::SendText(const char* text)
{
    ReportConvEvent(WM_CONV_SENT, m_nPort, text);
    return SendBytes(text, std::char_traits<char>::length(text));
}

void CConvSocket::SendFile(const char* path, std::function<void(bool sent)> finished)
{
    ReportConvEvent(WM_CONV_TRACE, m_nPort, "** Sending file ***");
    platform::Result<platform::UniqueFd> file = platform::OpenForReading(path);
    if (!file) {
        ReportConvEvent(WM_CONV_ERROR, m_nPort, "Can't open file");
        finished(false);
        return;
    }
    StreamFile(std::move(*file), 4096,
               [this](const char* data, std::size_t size) {
                   return SendBytes(data, size) ? BlockOutcome::Continue : BlockOutcome::Failed;
               },
               std::move(finished));
}

void CConvSocket::StreamFile(platform::UniqueFd file, std::size_t blockSize,
                             std::function<BlockOutcome(const char*, std::size_t)> sendBlock,
                             std::function<void(bool)> finished)
{
    if (!IsOpen()) {
        finished(false);
        return;
    }
    if (!m_pStream)
        m_pConn->StartReply();
    m_pStream = std::make_unique<Stream>(Stream{std::move(file), std::make_unique<char[]>(blockSize), blockSize,
                                                std::move(sendBlock), std::move(finished)});
    UpdateReading();
    ContinueStream();
}

void CConvSocket::ContinueStream()
{
    std::size_t handed = 0;
    while (m_pConn->Queued() <= net::CConnection::kLowMark) {
        if (handed >= kStreamPerTurn) {
            // Taken as fast as it came: the next blocks follow in the loop's next turn.
            m_pConn->WakeWhenWritable();
            return;
        }
        const platform::Result<std::size_t> got =
            platform::ReadFileSome(m_pStream->file.Get(), m_pStream->block.get(), m_pStream->blockSize);
        if (!got) {
            ReportConvEvent(WM_CONV_ERROR, m_nPort, "Failed to read file");
            FinishStream(false);
            return;
        }
        if (*got == 0) {
            FinishStream(true);
            return;
        }
        handed += *got;
        switch (m_pStream->sendBlock(m_pStream->block.get(), *got)) {
        case BlockOutcome::Continue:
            break;
        case BlockOutcome::Finished:
            FinishStream(true);
            return;
        case BlockOutcome::Failed:
            if (const platform::Result<void> broken = m_pConn->Broken(); !broken)
                ReportWriteFailure(broken.Error());
            else
                ReportConvEvent(WM_CONV_ERROR, m_nPort, kWriteFailure);
            FinishStream(false);
            return;
        }
    }
}

void CConvSocket::FinishStream(bool sent)
{
    // What `finished` sends (the end of a reply) goes out in one piece.
    const unsigned connection = m_nConnection;
    const std::function<void(bool)> finished = std::move(m_pStream->finished);
    m_pStream.reset();
    m_pConn->BeginGather();
    finished(sent);
    if (m_nConnection != connection || !IsOpen())
        return;
    static_cast<void>(m_pConn->EndGather());  // a failed send is seen through IsBroken
}

void CConvSocket::AfterStreamStep(unsigned connection)
{
    if (m_nConnection != connection || m_pStream)
        return;
    // The transfer ended in a callback of the connection: a failed send ends the conversation,
    // and the lines that waited for the transfer follow.
    CloseIfBroken();
    if (m_nConnection != connection)
        return;
    UpdateReading();
    ProcessPendingLines();
}
