// The common base of the protocol conversations: greets each peer, cuts received bytes into
// CR LF-terminated lines for the protocol class, sends replies and files, and reports every
// step as a conversation event notice. One object serves every connection of its service,
// one after the other; the connection itself (descriptor, TLS, queued output) is a
// net::CConnection. Sends never wait: a reply is queued, and while the queue is above the
// connection's high mark, or a file is being sent, the next line waits, so replies keep their
// order and the log its lines.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "net/ConvLimits.h"
#include "net/Connection.h"
#include "platform/EventDispatcher.h"
#include "platform/HangupWatch.h"
#include "platform/UniqueFd.h"

namespace net {
class CTlsContext;
class CTlsSession;
}  // namespace net

class CConvSocket : private net::CConnection::Owner {
public:
    // Pending text without a CR LF beyond this makes the connection end with "Line too long".
    static constexpr std::size_t kMaxPendingBytes = 1024 * 1024;

    // A peer that sends nothing for `idleLimit` is disconnected (0: never), so that a client
    // that vanished without closing cannot hold its service for the rest of the run. `limits`
    // bound the sends, and may put another idle limit in place of this one.
    explicit CConvSocket(int nPort, std::chrono::milliseconds idleLimit = std::chrono::milliseconds(0),
                         const net::ConvLimits& limits = {});
    virtual ~CConvSocket();  // closes a connection still held, without a notice
    CConvSocket(const CConvSocket&) = delete;
    CConvSocket& operator=(const CConvSocket&) = delete;

    // Takes an accepted connection (a descriptor, -1 when the accept failed).
    void Attach(int fd);
    // With a context, the conversation offers TLS (STARTTLS, STLS) and can serve the TLS ports.
    // The context outlives the object.
    void SetTlsContext(const net::CTlsContext* context) { m_pTlsContext = context; }
    // For a connection just attached on a TLS port: the handshake first, then the greeting.
    void StartImplicitTls();
    // True while the object holds a connection (also one whose last bytes are still going out).
    bool IsBusy() const { return m_pConn && m_pConn->GetState() != net::CConnection::State::Closed; }
    // True while HoldInput keeps the peer's lines waiting.
    bool IsInputHeld() const { return m_bInputHeld; }
    int Port() const { return m_nPort; }
    // The idle limit the conversation keeps.
    std::chrono::milliseconds IdleLimit() const { return m_idleLimit; }

    virtual void Greet(int nErrorCode);
    virtual void OnReceive(int nErrorCode);
    virtual void OnClose(int nErrorCode);

    // A send failed (the peer is gone or stalled): ends the conversation like a close by the
    // peer. The listener calls it after Greet, the receive loop after each line.
    void CloseIfBroken();

protected:
    // Hands over one complete line without its CR LF; false keeps it for the next arrival.
    virtual bool ProcessLine(std::string_view line);

    // Reports the reply as sent, then queues it. False when the connection can send nothing
    // more; a peer that stops taking the reply later ends the conversation.
    bool SendText(const char* text);
    // Reports and sends one file's bytes unchanged in blocks of 4096, then calls `finished`
    // with whether all was sent (at once when the file cannot be opened).
    void SendFile(const char* path, std::function<void(bool sent)> finished);
    // Queues raw bytes without a notice; false when the connection can send nothing more.
    bool SendBytes(const char* data, std::size_t size);
    // What a block sender tells the file transfer.
    enum class BlockOutcome { Continue, Finished, Failed };
    // Sends an open file: reads it in blocks of `blockSize` bytes, each when the queue has run
    // low, and hands each to `sendBlock`; reports a failed read or send itself, then calls
    // `finished(false)`. `finished(true)` when the transfer went to its end (or the sender
    // finished it early); what it sends follows the file. No line is handled meanwhile. A close
    // of the connection drops the transfer without a call.
    void StreamFile(platform::UniqueFd file, std::size_t blockSize,
                    std::function<BlockOutcome(const char* data, std::size_t size)> sendBlock,
                    std::function<void(bool sent)> finished);

    // Ends the connection, after sending what a reply gathered: the object is free afterwards.
    // No notice.
    void Close();

    // The peer's numeric address (an IPv4 peer of a dual-stack listener as IPv4); empty when
    // the system cannot tell it.
    std::string PeerAddress() const;

    bool TlsOffered() const { return m_pTlsContext != nullptr; }
    bool TlsActive() const { return IsOpen() && m_pConn->Tls() != nullptr; }
    // After the reply that accepts STARTTLS or STLS: what the peer sends next is its handshake.
    // Anything that came with the command line is plain text slipped in before the
    // handshake, and ends the conversation.
    void StartTls();

    // Takes no further line from the peer for `delay`, then calls `resume` (if any) and goes on
    // with the lines already received. A delay of 0 waits only until the event loop has served
    // everything else once, so that a costly line cannot hold the program while more follow.
    // The idle limit does not run meanwhile: the peer is waiting for us. A close of the
    // connection (by the peer, a QUIT, the end of the program) cancels the hold and `resume`;
    // a peer that hangs up during a pause (a delay above 0) ends the conversation at once, with
    // the lines it sent before left unanswered.
    void HoldInput(std::chrono::milliseconds delay, std::function<void()> resume = {});

    // Gathers the sends of one multi-line reply and sends them together (in pieces of 64 KiB for
    // a long one), instead of a system call and a packet for its status line, each block and its
    // end. A failed send is seen at the latest when the reply is done.
    class ReplyBuffer {
    public:
        explicit ReplyBuffer(CConvSocket& conversation);
        ~ReplyBuffer();
        ReplyBuffer(const ReplyBuffer&) = delete;
        ReplyBuffer& operator=(const ReplyBuffer&) = delete;

    private:
        CConvSocket& m_conversation;
        const unsigned m_nConnection;  // the connection it gathers for
    };

    const int m_nPort;

private:
    // From the connection.
    void OnReadable(std::size_t count) override;
    void OnOutputLow() override;
    void OnSendFailed(const platform::Failure& failure) override;
    // "Failed to write data to client socket" and why, in the log.
    void ReportWriteFailure(const platform::Failure& failure);

    // True while the conversation serves its connection (not after Close).
    bool IsOpen() const { return m_pConn && m_pConn->GetState() == net::CConnection::State::Open; }
    // A line may be handled now: no hold, no file on its way, the queue not above the high mark.
    bool CanTakeLines() const;
    // The read watch on exactly while lines may be taken.
    void UpdateReading();
    bool ReadArrival(std::size_t count);

    // Hands the complete lines received so far to ProcessLine, until none is left, the
    // connection ends, or a line holds the input or fills the queue.
    void ProcessPendingLines();
    void ResumeInput();
    void StartHandshakeTimer();
    void OnHangupDuringHold();
    void RestartIdleTimer();
    void OnIdle();
    // Reads and sends the next blocks of the file on its way, until the queue is above the low
    // mark or the file is done.
    void ContinueStream();
    void FinishStream(bool sent);
    // After a step of the transfer in a callback of the connection.
    void AfterStreamStep(unsigned connection);

    struct Stream {
        platform::UniqueFd file;
        std::unique_ptr<char[]> block;
        std::size_t blockSize;
        std::function<BlockOutcome(const char*, std::size_t)> sendBlock;
        std::function<void(bool)> finished;
    };

    // Numbers, flags, strings, pointers and handles carry their kind (n, b, str, p, h); objects
    // are named plainly.
    std::unique_ptr<net::CConnection> m_pConn;  // the one served now, or the last one
    // Counts connections, so that the code that handled a line notices a close made meanwhile
    // (and a new connection accepted into this object inside a message box opened by its
    // disconnection notice).
    unsigned m_nConnection = 0;
    unsigned m_nProcessing = 0;  // the connection whose lines are being handled, 0 when none
    const net::ConvLimits m_limits;
    const std::chrono::milliseconds m_idleLimit;
    platform::Timer m_idleTimer;
    platform::Timer m_handshakeTimer;
    bool m_bInputHeld = false;
    platform::Timer m_holdTimer;
    platform::HangupWatch m_hangupWatch;  // during a pause, for the peer's bytes stay unread
    std::function<void()> m_onResume;
    std::unique_ptr<Stream> m_pStream;  // the file on its way
    std::size_t m_nAnnounced = 0;  // the readable count the connection found, for OnReceive
    std::string m_strLineText;  // the zero-terminated copy of the line being reported
    const net::CTlsContext* m_pTlsContext = nullptr;
    bool m_bTlsStarting = false;  // the line that started TLS is being handled
    bool m_bGreetAfterHandshake = false;  // on a TLS port
    bool m_bTlsClosedByPeer = false;  // close_notify came with the arrival being handled
};
