// How an IMAP connection's logins are paced: through the program's one login throttle, which
// counts failures per user name and per peer address across connections and services, so a
// guesser gains nothing by reconnecting or by moving between POP3, SMTP and IMAP.
#pragma once

#include <chrono>
#include <string>

#include "imap/SessionIo.h"
#include "mail/LoginThrottle.h"

namespace imapnet {

class ThrottledLogins : public imap::LoginGate {
public:
    // `peer` is the client's address as the throttle counts it (empty when it is not known).
    ThrottledLogins(mail::LoginThrottle& throttle, std::string peer) : m_throttle(throttle), m_strPeer(std::move(peer)) {}

    std::chrono::milliseconds WaitBeforeCheck(const std::string& user) override
    {
        return m_throttle.WaitBeforeCheck(user, m_strPeer);
    }
    Verdict Failed(const std::string& user) override
    {
        const mail::LoginThrottle::Refusal refusal = m_throttle.RecordFailure(user, m_strPeer);
        return {refusal.delay, refusal.endConversation};
    }
    // The throttle forgets failures by time alone, whoever logs in meanwhile.
    void Succeeded(const std::string&) override {}

private:
    mail::LoginThrottle& m_throttle;
    const std::string m_strPeer;
};

}  // namespace imapnet
