#include "net/Connection.h"

#include <algorithm>

#include "net/TlsSession.h"
#include "platform/Socket.h"

namespace net {

namespace {

// What a read takes when the readable count announced nothing.
constexpr std::size_t kUnannouncedReadSize = 4096;
// A long gathered reply goes out in pieces of this size.
constexpr std::size_t kFlushAt = 64 * 1024;

using Clock = std::chrono::steady_clock;

}  // namespace

CConnection::CConnection(int fd, Owner& owner, const ConvLimits& limits) : m_fd(fd), m_owner(owner), m_limits(limits)
{
    platform::EnableKeepAlive(fd);
    platform::SendWithoutDelay(fd);
}

CConnection::~CConnection()
{
    if (m_state != State::Closed)
        CloseNow();
}

void CConnection::SetReading(bool on)
{
    if (on == m_readWatch.IsActive() || (on && m_state != State::Open))
        return;
    if (!on) {
        m_readWatch.Reset();
        return;
    }
    m_readWatch.Watch(m_fd, [this] {
        const platform::Result<std::size_t> count = platform::ReadableCount(m_fd);
        if (count && *count > 0) {
            m_owner.OnReadable(*count);
            return;
        }
        // Readable, open, and nothing announced: bytes the count does not show (it stops at an
        // urgent mark, for one). They are read all the same, since readiness left unconsumed
        // would wake the loop again at once, for ever.
        if (!platform::PeerHasClosed(m_fd)) {
            m_owner.OnReadable(kUnannouncedReadSize);
            return;
        }
        m_owner.OnReadable(0);
    });
}

platform::Result<std::size_t> CConnection::ReadableCount() const
{
    return platform::ReadableCount(m_fd);
}

CConnection::Arrival CConnection::Read(std::size_t count)
{
    Arrival arrival;
    if (!m_pTls) {
        const platform::Result<std::size_t> got = platform::ReadSome(m_fd, m_input.PrepareAppend(count), count);
        arrival.received = got ? *got : 0;
        m_input.Commit(arrival.received);
        return arrival;
    }
    m_strWireIn.resize(count);
    const platform::Result<std::size_t> got = platform::ReadSome(m_fd, m_strWireIn.data(), count);
    if (!got || *got == 0)
        return arrival;
    arrival.received = *got;
    const platform::Result<CTlsSession::Outcome> outcome = m_pTls->Receive(m_strWireIn.data(), *got, m_input);
    // The answer to the handshake goes out even when the handshake failed: it holds the alert.
    // It is a reply of its own, with its own time bound.
    StartReply();
    static_cast<void>(Push());  // a failed send leaves the connection broken, for the owner to see
    if (!outcome) {
        Break(outcome.Error());  // no close_notify after a failure
        arrival.tls = Arrival::Tls::Failed;
        arrival.tlsFailure = outcome.Error().reason;
        return arrival;
    }
    switch (*outcome) {
    case CTlsSession::Outcome::Continue:
        break;
    case CTlsSession::Outcome::Established:
        arrival.tls = Arrival::Tls::Established;
        break;
    case CTlsSession::Outcome::Closed:
        arrival.tls = Arrival::Tls::Closed;
        break;
    }
    return arrival;
}

void CConnection::StartReply()
{
    if (m_nGathering > 0 || Queued() > 0)
        return;
    m_replyStart = Clock::now();
    m_nReplyBytes = 0;
}

platform::Result<void> CConnection::Broken() const
{
    if (m_broken)
        return *m_broken;
    return {};
}

platform::Failure CConnection::Break(platform::Failure failure)
{
    if (!m_broken)
        m_broken = std::move(failure);
    return *m_broken;
}

platform::Result<void> CConnection::Send(const char* data, std::size_t size)
{
    if (m_broken)
        return *m_broken;
    if (m_state != State::Open)
        return platform::Failure{"the connection is closing"};
    m_nReplyBytes += size;
    if (m_nGathering == 0)
        return Write(data, size);
    m_strGathered.append(data, size);
    if (m_strGathered.size() < kFlushAt)
        return {};
    return Flush();
}

platform::Result<void> CConnection::EndGather()
{
    if (m_nGathering > 0 && --m_nGathering == 0)
        return Flush();
    return Broken();
}

platform::Result<void> CConnection::Flush()
{
    if (m_strGathered.empty())
        return Broken();
    const platform::Result<void> written = Write(m_strGathered.data(), m_strGathered.size());
    m_strGathered.clear();
    return written;
}

platform::Result<void> CConnection::Write(const char* data, std::size_t size)
{
    if (m_broken)
        return *m_broken;
    if (m_pTls) {
        if (const platform::Result<void> encrypted = m_pTls->Write(data, size); !encrypted) {
            Break(encrypted.Error());
            Arm();
            return encrypted;
        }
        return Push();
    }
    if (m_wire.IsEmpty()) {
        // Nothing waits: the kernel takes what it can straight from the caller's bytes.
        const platform::Result<std::size_t> sent = platform::SendSome(m_fd, data, size);
        if (!sent) {
            Break(sent.Error());
            Arm();
            return sent.Error();
        }
        if (*sent == size)
            return {};
        data += *sent;
        size -= *sent;
    }
    m_wire.Append(data, size);
    Arm();
    return {};
}

platform::Result<void> CConnection::Push()
{
    for (;;) {
        // Plain bytes queued before TLS started go out before its first record.
        ByteQueue& queue = !m_pTls || !m_wire.IsEmpty() ? m_wire : m_pTls->Output();
        if (queue.IsEmpty())
            break;
        const std::string_view front = queue.Front();
        const platform::Result<std::size_t> sent = platform::SendSome(m_fd, front.data(), front.size());
        if (!sent) {
            Break(sent.Error());
            Arm();
            return sent.Error();
        }
        if (*sent == 0)
            break;
        queue.Consume(*sent);
        m_lastProgress = Clock::now();
    }
    Arm();
    return {};
}

std::size_t CConnection::Queued() const
{
    return m_wire.Size() + (m_pTls ? m_pTls->Output().Size() : 0);
}

bool CConnection::IsSending() const
{
    if (m_state == State::Closed)
        return false;
    if (Queued() > 0)
        return true;
    const platform::Result<std::size_t> unsent = platform::UnsentCount(m_fd);
    return unsent && *unsent > 0;
}

void CConnection::WakeWhenWritable()
{
    m_bWakeWanted = true;
    Arm();
}

std::chrono::steady_clock::time_point CConnection::Deadline() const
{
    // The bound grows with what the reply has been handed so far, so a long transfer that keeps
    // the pace is never cut, and a trickle is cut once it falls behind.
    const auto allowance = std::chrono::milliseconds(m_nReplyBytes * 1000 / std::max<std::size_t>(m_limits.slowestSendRate, 1));
    return m_replyStart + m_limits.sendStall + allowance;
}

void CConnection::Arm()
{
    const bool waiting = Queued() > 0;
    if (m_broken || m_state == State::Closed || (!waiting && !m_bWakeWanted)) {
        m_writeWatch.Reset();
        m_sendTimer.Stop();
        return;
    }
    if (!m_writeWatch.IsActive())
        m_writeWatch.Watch(m_fd, [this] { OnWritable(); });
    // A wake-up is asked for by a sender with more bytes to come: the kernel holding ours
    // without taking more is a stall as well. The stall is counted from the moment bytes began
    // to wait.
    const auto now = Clock::now();
    if (!m_sendTimer.IsPending())
        m_lastProgress = now;
    const auto due = std::min(m_lastProgress + m_limits.sendStall, Deadline());
    m_sendTimer.Start(std::chrono::ceil<std::chrono::milliseconds>(std::max(due - now, Clock::duration::zero())),
                      [this] { OnSendTimer(); });
}

void CConnection::OnSendTimer()
{
    const auto now = Clock::now();
    const auto stalled = m_lastProgress + m_limits.sendStall;
    const auto due = std::min(stalled, Deadline());
    if (now >= due) {
        Fail(platform::Failure{now >= stalled ? "the client took no byte for " + std::to_string(m_limits.sendStall.count()) + " ms"
                                              : "the client took the reply slower than " +
                                                    std::to_string(m_limits.slowestSendRate) + " bytes a second"});
        return;
    }
    m_sendTimer.Start(std::chrono::ceil<std::chrono::milliseconds>(due - now), [this] { OnSendTimer(); });
}

void CConnection::OnWritable()
{
    if (const platform::Result<void> pushed = Push(); !pushed) {
        Fail(pushed.Error());
        return;
    }
    if (m_state == State::Closing) {
        if (Queued() == 0)
            CloseNow();
        return;
    }
    if (Queued() > kLowMark)
        return;
    m_bWakeWanted = false;
    Arm();
    m_owner.OnOutputLow();
}

void CConnection::Fail(platform::Failure failure)
{
    const platform::Failure broken = Break(std::move(failure));
    m_writeWatch.Reset();
    m_sendTimer.Stop();
    if (m_state == State::Closing) {
        CloseNow();
        return;
    }
    m_owner.OnSendFailed(broken);
}

void CConnection::StartTls(SSL_CTX* context)
{
    // A reply gathered so far (the answer to STARTTLS) is plain text, sent before the first
    // record; a failed send leaves the connection broken, for the owner to see.
    static_cast<void>(Flush());
    m_pTls = std::make_unique<CTlsSession>(context);
}

void CConnection::Close()
{
    if (m_state != State::Open)
        return;
    m_nGathering = 0;
    m_bWakeWanted = false;
    // What a reply gathered was reported as sent: it goes out before the connection ends.
    // A failed send leaves nothing to wait for: the descriptor goes at once.
    if (Flush() && m_pTls) {
        m_pTls->Shutdown();
        StartReply();
        static_cast<void>(Push());
    }
    m_readWatch.Reset();
    m_state = State::Closing;
    if (m_broken || Queued() == 0)
        CloseNow();
}

void CConnection::CloseNow()
{
    m_readWatch.Reset();
    m_writeWatch.Reset();
    m_sendTimer.Stop();
    platform::CloseSocket(m_fd);
    m_fd = -1;
    m_state = State::Closed;
    m_pTls.reset();
    m_input.Release();
    m_strGathered.clear();
}

}  // namespace net
