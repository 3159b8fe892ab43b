// Waits for connections on one service and hands each to the service's one conversation object,
// refusing connections while that object is busy.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net/ConvSocket.h"
#include "platform/EventDispatcher.h"
#include "platform/Types.h"

class CListenSocket {
public:
    // Where a service actually listens; the service port names it in notices whatever is bound.
    struct Binding {
        std::string address;      // a numeric IPv4 or IPv6 address; empty for every local one
        std::uint16_t port = 0;   // 0: the service port itself
        bool implicitTls = false; // TLS from the first byte: the handshake comes before the greeting
    };

    CListenSocket() = default;
    ~CListenSocket();  // deletes the conversation object, then closes the listening socket
    CListenSocket(const CListenSocket&) = delete;
    CListenSocket& operator=(const CListenSocket&) = delete;

    // Takes ownership of the conversation whatever the result. A port that cannot be taken is
    // reported as an error notice on the service's port and on standard error.
    bool Listen(UINT nPort, CConvSocket* pConv, const Binding& binding);
    bool Listen(UINT nPort, CConvSocket* pConv) { return Listen(nPort, pConv, Binding{}); }
    // A second way in to a service that another listener owns the conversation of, so that the
    // service still talks to one peer at a time; this listener must be destroyed first.
    bool ListenAlso(UINT nPort, CConvSocket& conversation, const Binding& binding);

    void OnAccept(int nErrorCode);

    // The port actually bound (useful when the binding asked for an ephemeral one); 0 if none.
    std::uint16_t BoundPort() const;
    CConvSocket* Conversation() const { return m_pConv; }

private:
    // Accepts the waiting connection; when that fails (no descriptor left, say) the connection
    // stays queued and the listener would be woken again at once, so it pauses a moment.
    int Accept();
    void Watch();
    bool Open(UINT nPort, const Binding& binding);

    int m_nPort = 0;
    std::unique_ptr<CConvSocket> m_pOwnedConv;
    CConvSocket* m_pConv = nullptr;
    bool m_bImplicitTls = false;
    int m_fd = -1;
    platform::ReadWatch m_watch;
    platform::Timer m_pause;
};
