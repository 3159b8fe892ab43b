// One accepted connection under a conversation: its descriptor, its TLS session, the bytes
// received and the bytes waiting to be sent, its watches and the limits of its sends. Nothing
// here waits: what the kernel cannot take yet is queued and sent when the socket is writable,
// and the owner hears when the queue has run low again or the peer can take no more.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "net/ByteQueue.h"
#include "net/ConvLimits.h"
#include "net/LineBuffer.h"
#include "platform/EventDispatcher.h"
#include "platform/Failure.h"

using SSL_CTX = struct ssl_ctx_st;

namespace net {

class CTlsSession;

class CConnection {
public:
    // What the connection tells the conversation above it. Each call is the last thing the
    // connection does in its callback, so the owner may close or replace it from there.
    class Owner {
    public:
        // The socket is readable: about `count` bytes can be read; 0 when the peer has closed.
        virtual void OnReadable(std::size_t count) = 0;
        // The queue has fallen to the low mark (or a wake-up asked for with WakeWhenWritable).
        virtual void OnOutputLow() = 0;
        // No further byte can reach the peer: it is gone, took nothing for the stall limit, or
        // fell behind the slowest pace allowed; `failure` says which.
        virtual void OnSendFailed(const platform::Failure& failure) = 0;

    protected:
        ~Owner() = default;
    };

    // A stored message is read on once the queue holds no more than this.
    static constexpr std::size_t kLowMark = 64 * 1024;
    // Above this the peer's input is neither read nor handled: a peer that sends and never
    // reads is held to about this much of our replies.
    static constexpr std::size_t kHighMark = 256 * 1024;

    // Takes the descriptor of an accepted connection.
    CConnection(int fd, Owner& owner, const ConvLimits& limits);
    ~CConnection();  // closes the descriptor; what still waits is dropped
    CConnection(const CConnection&) = delete;
    CConnection& operator=(const CConnection&) = delete;

    // Open: serving its conversation. Closing: the conversation is over, the bytes still queued
    // go out first. Closed: the descriptor is gone.
    enum class State { Open, Closing, Closed };
    State GetState() const { return m_state; }
    int Fd() const { return m_fd; }

    // Input: the read watch, on or off; a read of about `count` bytes into Input().
    void SetReading(bool on);
    platform::Result<std::size_t> ReadableCount() const;
    struct Arrival {
        std::size_t received = 0;  // bytes read from the socket
        enum class Tls { None, Established, Closed, Failed } tls = Tls::None;
        std::string tlsFailure;  // why, when TLS failed
    };
    Arrival Read(std::size_t count);
    LineBuffer& Input() { return m_input; }

    // Output. A reply's time bound starts here, unless bytes of an earlier one still wait or a
    // gathered reply is going on.
    void StartReply();
    // Queues bytes and sends what the kernel takes at once; fails once the connection can send
    // nothing more (then or before), with the reason of the send that broke it.
    platform::Result<void> Send(const char* data, std::size_t size);
    // Between these, sends are gathered and go out together (in pieces of 64 KiB for a long
    // reply), instead of a system call and a packet for each. They nest.
    void BeginGather() { ++m_nGathering; }
    platform::Result<void> EndGather();
    // Bytes waiting here for the socket (not those the kernel already holds).
    std::size_t Queued() const;
    bool IsBroken() const { return m_broken.has_value(); }
    // Why no byte can be sent any more: empty while the connection is not broken.
    platform::Result<void> Broken() const;
    // True while the peer has bytes of ours still to take, here or in the kernel.
    bool IsSending() const;
    // Calls OnOutputLow once the socket is writable, even with nothing queued.
    void WakeWhenWritable();

    // TLS from now on; what is queued in plain text goes out before the first record.
    void StartTls(SSL_CTX* context);
    CTlsSession* Tls() const { return m_pTls.get(); }

    // Ends the conversation's use of the connection: what was gathered and queued is sent (with
    // close_notify under TLS), then the descriptor is closed, at once when the kernel takes it.
    void Close();

private:
    void OnWritable();
    void OnSendTimer();
    // Sends what waits, as much as the kernel takes; fails when the send failed.
    platform::Result<void> Push();
    platform::Result<void> Flush();
    platform::Result<void> Write(const char* data, std::size_t size);
    // Marks the connection broken for `failure` (the first reason is kept) and gives it back.
    platform::Failure Break(platform::Failure failure);
    // The write watch and the send timer after what waits.
    void Arm();
    void Fail(platform::Failure failure);
    void CloseNow();
    std::chrono::steady_clock::time_point Deadline() const;

    int m_fd;
    Owner& m_owner;
    const ConvLimits m_limits;
    State m_state = State::Open;
    std::optional<platform::Failure> m_broken;  // why nothing more can be sent, once so
    bool m_bWakeWanted = false;
    LineBuffer m_input;
    std::string m_strWireIn;  // received TLS records
    std::string m_strGathered;  // plain text gathered for one write
    int m_nGathering = 0;
    ByteQueue m_wire;  // plain bytes for the socket (under TLS the session holds the records)
    std::unique_ptr<CTlsSession> m_pTls;
    platform::ReadWatch m_readWatch;
    platform::WriteWatch m_writeWatch;
    platform::Timer m_sendTimer;
    std::chrono::steady_clock::time_point m_replyStart;
    std::size_t m_nReplyBytes = 0;  // handed to the reply so far
    std::chrono::steady_clock::time_point m_lastProgress;
};

}  // namespace net
