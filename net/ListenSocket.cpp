/*
 * Accepts peers on one port and passes them to a conversation. Listen or ListenAlso sets that
 * conversation, then Open binds the port and sets the watch that calls OnAccept. A peer that
 * arrives while the conversation is busy is accepted and closed at once.
 */
#include "net/ListenSocket.h"

#include <cstdio>

#include "net/ConvEvents.h"
#include "platform/Socket.h"

namespace {

// Each service talks to one peer at a time; the kernel holds no queue of waiting peers.
constexpr int kBacklog = 0;
constexpr std::chrono::milliseconds kPauseAfterFailedAccept{100};

}  // namespace

CListenSocket::~CListenSocket()
{
    m_pOwnedConv.reset();
    m_pause.Stop();
    m_watch.Reset();
    platform::CloseSocket(m_fd);
}

// Takes ownership of pConv, and keeps it even when Open fails.
bool CListenSocket::Listen(UINT nPort, CConvSocket* pConv, const Binding& binding)
{
    m_pOwnedConv.reset(pConv);
    m_pConv = pConv;
    return Open(nPort, binding);
}

// Borrows the conversation, which must outlive its use here; a peer it serves from another
// listener makes this one refuse too.
bool CListenSocket::ListenAlso(UINT nPort, CConvSocket& conversation, const Binding& binding)
{
    m_pConv = &conversation;
    return Open(nPort, binding);
}

bool CListenSocket::Open(UINT nPort, const Binding& binding)
{
    m_nPort = static_cast<int>(nPort);
    m_bImplicitTls = binding.implicitTls;
    // With nPort 110 and binding.port 8110 it listens on 8110, while notices still say 110.
    const std::uint16_t port = binding.port != 0 ? binding.port : static_cast<std::uint16_t>(nPort);
    const platform::Result<int> listener = platform::ListenTcp(binding.address, port, kBacklog);
    m_fd = listener ? *listener : -1;
    if (!listener) {
        const std::string text = "Can't listen on port " + std::to_string(port) + ": " + listener.Error().reason;
        std::fprintf(stderr, "Mailnook: %s\n", text.c_str());
        ReportConvEvent(WM_CONV_ERROR, m_nPort, text.c_str());
        return false;
    }
    Watch();
    return true;
}

void CListenSocket::Watch()
{
    m_watch.Watch(m_fd, [this] { OnAccept(0); });
}

int CListenSocket::Accept()
{
    const platform::Result<int> fd = platform::AcceptConnection(m_fd);
    if (fd)
        return *fd;
    if (!fd.Error().Is(platform::Failure::Kind::NothingWaiting)) {
        // The cause may persist and keep the descriptor readable, so the watch rests for 100 ms
        // instead of firing repeatedly.
        m_watch.Reset();
        m_pause.Start(kPauseAfterFailedAccept, [this] { Watch(); });
    }
    return -1;
}

void CListenSocket::OnAccept(int nErrorCode)
{
    // A failed accept holds no peer: nobody to greet, refuse or report.
    const int fd = Accept();
    if (fd < 0)
        return;
    if (m_pConv != nullptr && !m_pConv->IsBusy()) {
        m_pConv->Attach(fd);
        if (m_bImplicitTls) {
            // Greeting now would put plain text before the handshake; the conversation greets once
            // TLS is established.
            m_pConv->StartImplicitTls();
            return;
        }
        m_pConv->Greet(nErrorCode);
        m_pConv->CloseIfBroken();
        return;
    }
    ReportConvEvent(WM_CONV_TRACE, m_nPort, "Refusing connection");
    platform::CloseSocket(fd);
}

// Asks the socket itself; 0 when not listening or when the lookup fails.
std::uint16_t CListenSocket::BoundPort() const
{
    if (m_fd < 0)
        return 0;
    const platform::Result<std::uint16_t> port = platform::LocalPort(m_fd);
    return port ? *port : 0;
}
