// The common base of the protocol conversations: greets each peer, cuts received bytes into
// CR LF-terminated lines for the protocol class, sends replies and files, and reports every
// step as a conversation event notice. One object serves every connection of its service,
// one after the other.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "net/ConvLimits.h"
#include "net/LineBuffer.h"
#include "platform/EventDispatcher.h"

namespace net {
class CTlsContext;
class CTlsSession;
}  // namespace net

class CConvSocket {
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
    // True while the object holds a connection.
    bool IsBusy() const { return m_hSocket >= 0; }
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

    // Reports the reply as sent, then sends it. False when it could not be sent.
    bool SendText(const char* text);
    // Reports and sends one file's bytes unchanged in blocks of 4096. False unless all was sent.
    bool SendFile(const char* path);
    // Sends raw bytes without a notice; a failure marks the conversation broken.
    bool SendBytes(const char* data, std::size_t size);
    // What a block sender tells the file transfer.
    enum class BlockOutcome { Continue, Finished, Failed };
    // Reads an open file in blocks of `blockSize` bytes and hands each to `sendBlock`; reports a
    // failed read or send itself. True when the transfer went to its end (or the sender
    // finished it early).
    template <class SendBlock>
    bool StreamFile(int fd, std::size_t blockSize, SendBlock sendBlock);

    // Ends the connection, after sending what a reply gathered: the object is free afterwards.
    // No notice.
    void Close();

    // The peer's numeric address (an IPv4 peer of a dual-stack listener as IPv4); empty when
    // the system cannot tell it.
    std::string PeerAddress() const;

    bool TlsOffered() const { return m_pTlsContext != nullptr; }
    bool TlsActive() const { return m_pTls != nullptr; }
    // After the reply that accepts STARTTLS or STLS: what the peer sends next is its handshake.
    // Anything that came with the command line is plain text slipped in before the
    // handshake, and ends the conversation.
    void StartTls();

    // Takes no further line from the peer for `delay`, then calls `resume` (if any) and goes on
    // with the lines already received. A delay of 0 waits only until the event loop has served
    // everything else once, so that a costly line cannot hold the program while more follow.
    // The idle limit does not run meanwhile: the peer is waiting for us. A close of the
    // connection (by the peer, a QUIT, the end of the program) cancels the hold and `resume`.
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
    };

    const int m_nPort;

private:
    void OnReadable();
    // Reads what the kernel holds into the line buffer, through TLS when it is on; false when
    // the conversation ended.
    bool ReadArrival(std::size_t count);
    bool ReadThroughTls(std::size_t count);

    // Hands the complete lines received so far to ProcessLine, until none is left, the
    // connection ends or a line holds the input.
    void ProcessPendingLines();
    void ResumeInput();
    bool SendNow(const char* data, std::size_t size);
    bool SendToSocket(const char* data, std::size_t size);
    // Sends what the TLS layer has for the peer (handshake, alerts, records).
    bool SendTlsOutput();
    void EndTls();
    bool FlushOutput();
    // A reply is what one ReplyBuffer gathers, or one send outside any; its time bound starts here.
    void StartReply();
    void RestartIdleTimer();
    void OnIdle();
    bool StreamFileBlocks(int fd, std::size_t blockSize,
                          BlockOutcome (*send)(void* context, const char* data, std::size_t size), void* context);

    // Numbers, flags, strings, pointers and handles carry their kind (n, b, str, p, h); objects
    // are named plainly.
    int m_hSocket = -1;  // the connection's descriptor, -1 while the object is free
    bool m_bBroken = false;
    // Counts connections, so that the receive loop notices a close (and a new connection
    // accepted into this object by a nested event loop) made while a line was handled.
    unsigned m_nConnection = 0;
    net::LineBuffer m_strPending;
    platform::ReadWatch m_watch;
    const net::ConvLimits m_limits;
    const std::chrono::milliseconds m_idleLimit;
    platform::Timer m_idleTimer;
    bool m_bInputHeld = false;
    platform::Timer m_holdTimer;
    std::function<void()> m_onResume;
    int m_nSending = 0;  // sends in progress; a peer that is being sent to is not idle
    int m_nBuffering = 0;  // ReplyBuffers alive
    std::chrono::steady_clock::time_point m_replyStart;
    std::size_t m_nReplyBytes = 0;  // handed to the reply so far, sent or gathered
    std::size_t m_nAnnounced = 0;  // the readable count OnReadable found, for OnReceive
    std::string m_strLineText;  // the zero-terminated copy of the line being reported
    std::string m_strOutput;  // what they gathered
    const net::CTlsContext* m_pTlsContext = nullptr;
    std::unique_ptr<net::CTlsSession> m_pTls;  // while TLS is on for the connection
    bool m_bTlsStarting = false;  // the line that started TLS is being handled
    bool m_bGreetAfterHandshake = false;  // on a TLS port
    bool m_bTlsClosedByPeer = false;  // close_notify came with the arrival being handled
    std::string m_strWireIn;  // received TLS records
};

template <class SendBlock>
bool CConvSocket::StreamFile(int fd, std::size_t blockSize, SendBlock sendBlock)
{
    return StreamFileBlocks(
        fd, blockSize,
        [](void* context, const char* data, std::size_t size) -> BlockOutcome {
            return (*static_cast<SendBlock*>(context))(data, size);
        },
        &sendBlock);
}
