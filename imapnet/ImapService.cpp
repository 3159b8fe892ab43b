#include "imapnet/ImapService.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "net/ConvEvents.h"
#include "platform/Socket.h"

namespace imapnet {

namespace {

// Clients that connect at the same moment wait in the kernel for their turn to be accepted.
constexpr int kBacklog = 32;
constexpr std::chrono::milliseconds kPauseAfterFailedAccept{100};
// How often connections whose last bytes are still going out are looked at again.
constexpr std::chrono::milliseconds kReapAgain{100};
constexpr char kTooMany[] = "* BYE Too many connections, try again later\r\n";

}  // namespace

CImapService::CImapService(mail::MailStore& store, mail::PasswordStore& passwords, mail::LoginThrottle& throttle,
                           const ConnectionSetup& setup, std::size_t maxConnections)
    : m_passwords(passwords), m_throttle(throttle), m_setup(setup), m_nMaxConnections(maxConnections), m_mailboxes(store)
{
}

CImapService::~CImapService()
{
    m_pushTimer.Stop();
    m_reapTimer.Stop();
    m_connections.clear();
    for (const std::unique_ptr<Listener>& listener : m_listeners)
        Close(*listener);
}

platform::Result<int> CImapService::Open(const CListenSocket::Binding& binding) const
{
    const std::uint16_t port = binding.port != 0 ? binding.port : static_cast<std::uint16_t>(m_setup.nPort);
    platform::Result<int> fd = platform::ListenTcp(binding.address, port, kBacklog);
    if (fd)
        return fd;
    const std::string text = "Can't listen on port " + std::to_string(port) + ": " + fd.Error().reason;
    std::fprintf(stderr, "Mailnook: %s\n", text.c_str());
    ReportConvEvent(WM_CONV_ERROR, m_setup.nPort, text.c_str());
    return platform::Failure{text, fd.Error().kind};
}

void CImapService::Close(Listener& listener)
{
    listener.pause.Stop();
    listener.watch.Reset();
    platform::CloseSocket(listener.fd);
    listener.fd = -1;
}

bool CImapService::Listen(const CListenSocket::Binding& binding)
{
    // A port that could not be taken keeps its place, so that the indexes of BoundPort hold.
    auto listener = std::make_unique<Listener>();
    listener->implicitTls = binding.implicitTls;
    const platform::Result<int> fd = Open(binding);
    if (fd) {
        listener->fd = *fd;
        Watch(*listener);
    }
    m_listeners.push_back(std::move(listener));
    return static_cast<bool>(fd);
}

platform::Result<void> CImapService::MovePlainListener(const std::string& address, std::uint16_t port)
{
    int fd = -1;
    if (port != 0) {
        const platform::Result<int> opened = Open({address, port});
        if (!opened)
            return opened.Error();
        fd = *opened;
    }
    auto plain = std::find_if(m_listeners.begin(), m_listeners.end(),
                              [](const std::unique_ptr<Listener>& listener) { return !listener->implicitTls; });
    if (plain == m_listeners.end())
        plain = m_listeners.insert(m_listeners.end(), std::make_unique<Listener>());
    Close(**plain);
    (*plain)->fd = fd;
    if (fd >= 0)
        Watch(**plain);
    return {};
}

bool CImapService::ListensPlain() const
{
    return std::any_of(m_listeners.begin(), m_listeners.end(),
                       [](const std::unique_ptr<Listener>& listener) { return !listener->implicitTls && listener->fd >= 0; });
}

std::uint16_t CImapService::BoundPort(std::size_t listener) const
{
    if (listener >= m_listeners.size() || m_listeners[listener]->fd < 0)
        return 0;
    const platform::Result<std::uint16_t> port = platform::LocalPort(m_listeners[listener]->fd);
    return port ? *port : 0;
}

void CImapService::Watch(Listener& listener)
{
    listener.watch.Watch(listener.fd, [this, &listener] { OnAccept(listener); });
}

void CImapService::OnAccept(Listener& listener)
{
    const platform::Result<int> fd = platform::AcceptConnection(listener.fd);
    if (!fd) {
        // Out of descriptors, say: the peer stays queued, and the listener would wake again at once.
        if (!fd.Error().Is(platform::Failure::Kind::NothingWaiting)) {
            listener.watch.Reset();
            listener.pause.Start(kPauseAfterFailedAccept, [this, &listener] { Watch(listener); });
        }
        return;
    }
    if (m_connections.size() >= m_nMaxConnections) {
        Refuse(*fd, listener.implicitTls);
        return;
    }
    ConnectionSetup setup = m_setup;
    setup.implicitTls = listener.implicitTls;
    auto connection = std::make_unique<CImapConnection>(*fd, m_mailboxes, m_passwords, m_throttle, setup,
                                                        [this] { ScheduleReap(std::chrono::milliseconds(0)); });
    CImapConnection& started = *connection;
    m_connections.push_back(std::move(connection));
    started.Start();
}

void CImapService::Refuse(int fd, bool implicitTls)
{
    const std::string text = "Refusing connection: " + std::to_string(m_connections.size()) + " clients are connected";
    ReportConvEvent(WM_CONV_TRACE, m_setup.nPort, text.c_str());
    // On the TLS port no word can be said before a handshake; there the client just sees the end.
    // The socket is new, so its buffer takes the line whole or not at all.
    if (!implicitTls)
        (void)platform::SendSome(fd, kTooMany, sizeof kTooMany - 1);
    platform::CloseSocket(fd);
}

void CImapService::StoreChanged()
{
    // The store reports from inside the code that changed it: the sessions hear of it after.
    if (!m_pushTimer.IsPending())
        m_pushTimer.Start(std::chrono::milliseconds(0), [this] { m_mailboxes.StoreChanged(); });
}

void CImapService::ScheduleReap(std::chrono::milliseconds delay)
{
    if (!m_reapTimer.IsPending())
        m_reapTimer.Start(delay, [this] { Reap(); });
}

void CImapService::Reap()
{
    bool lingering = false;
    for (auto it = m_connections.begin(); it != m_connections.end();) {
        if ((*it)->IsGone()) {
            it = m_connections.erase(it);
            continue;
        }
        lingering = lingering || (*it)->HasEnded();
        ++it;
    }
    if (lingering)
        ScheduleReap(kReapAgain);
}

}  // namespace imapnet
