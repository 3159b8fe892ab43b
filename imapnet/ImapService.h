// The IMAP service: its listeners (the plain port and the TLS port), every connected client at
// once up to a bound, and the mailboxes all of them share. A client beyond the bound is told
// "* BYE" and let go. Changes the store reports (a message delivered over SMTP, one deleted over
// POP3 or by another client) reach every session in the loop's next turn, so a client in IDLE
// hears of a new message at once. Ended connections are destroyed from the loop, never inside
// their own callbacks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "imap/Mailboxes.h"
#include "imapnet/ImapConnection.h"
#include "mail/LoginThrottle.h"
#include "mail/MailStore.h"
#include "mail/PasswordStore.h"
#include "net/ListenSocket.h"
#include "platform/EventDispatcher.h"
#include "platform/Failure.h"

namespace imapnet {

class CImapService {
public:
    // Clients served at once by default.
    static constexpr std::size_t kMaxConnections = 64;

    // The store, the passwords and the throttle (shared with the other services) outlive the
    // service. `setup.implicitTls` is set per listener.
    CImapService(mail::MailStore& store, mail::PasswordStore& passwords, mail::LoginThrottle& throttle,
                 const ConnectionSetup& setup, std::size_t maxConnections = kMaxConnections);
    ~CImapService();
    CImapService(const CImapService&) = delete;
    CImapService& operator=(const CImapService&) = delete;

    // Listens where `binding` says (its port 0: the service port). A port that cannot be taken is
    // reported as an error notice and on standard error.
    bool Listen(const CListenSocket::Binding& binding);
    // Moves the plain listener (the one without implicit TLS; added when there is none) to `port`
    // of `address`, or closes it for 0; connections already open go on. The new port is taken
    // before the old one is let go: when it cannot be (reported as Listen reports it, in the
    // words of the failure returned), the old listener goes on.
    platform::Result<void> MovePlainListener(const std::string& address, std::uint16_t port);
    // True when the plain listener has its port (it may have been taken by another at the start).
    bool ListensPlain() const;
    // The port the listener of that index (in the order of Listen) actually bound; 0 if none.
    std::uint16_t BoundPort(std::size_t listener) const;

    // The store changed: every session hears of it in the loop's next turn.
    void StoreChanged();
    // Connections held, those whose last bytes are still going out included.
    std::size_t ConnectionCount() const { return m_connections.size(); }

private:
    struct Listener {
        int fd = -1;
        bool implicitTls = false;
        platform::ReadWatch watch;
        platform::Timer pause;
    };

    // A listening socket for `binding`, or the failure after reporting it.
    platform::Result<int> Open(const CListenSocket::Binding& binding) const;
    static void Close(Listener& listener);
    void Watch(Listener& listener);
    void OnAccept(Listener& listener);
    void Refuse(int fd, bool implicitTls);
    void ScheduleReap(std::chrono::milliseconds delay);
    void Reap();

    mail::PasswordStore& m_passwords;
    mail::LoginThrottle& m_throttle;
    const ConnectionSetup m_setup;
    const std::size_t m_nMaxConnections;
    imap::Mailboxes m_mailboxes;
    std::vector<std::unique_ptr<Listener>> m_listeners;
    std::list<std::unique_ptr<CImapConnection>> m_connections;
    platform::Timer m_pushTimer;
    platform::Timer m_reapTimer;
};

}  // namespace imapnet
