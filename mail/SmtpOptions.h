// What the SMTP receiver is set to: the largest message and the sender logins.
#pragma once

#include <cstdint>

namespace mail {

class LoginThrottle;
class PasswordStore;

enum class SmtpAuthMode {
    Off,    // no AUTH: it is an unknown command
    Any,    // every name and password is taken, for senders that insist on logging in
    Check,  // the POP3 passwords, with the same throttle as POP3 logins
};

struct SmtpOptions {
    std::uint64_t maxMessageSize = 0;  // bytes of a message's text; 0: no limit
    SmtpAuthMode auth = SmtpAuthMode::Any;
    bool requireAuth = false;  // MAIL, RCPT and DATA only after a successful AUTH
    // For SmtpAuthMode::Check; both outlive the conversation.
    PasswordStore* passwords = nullptr;
    LoginThrottle* throttle = nullptr;
};

}  // namespace mail
