// Where a conversation takes a login (POP3 USER and PASS, and every login a service adds): decided
// once at start from the Tls settings and from whether TLS could be set up, then handed to every
// service, so that a login is never taken in the clear when the settings ask for TLS.
#pragma once

#include <string>
#include <utility>

namespace net {

class LoginRule {
public:
    enum class Kind {
        Anywhere,     // in the clear and under TLS
        OnlyOverTls,  // under TLS only
        Never,        // TLS is required but cannot be offered: every login is refused
    };

    // Logins anywhere.
    LoginRule() = default;
    // `requireTls` is RequireForLogin; `tlsOffered` whether TLS runs; `whyTlsIsOff` says why it
    // does not, for the log.
    static LoginRule Decide(bool requireTls, bool tlsOffered, const std::string& whyTlsIsOff);

    Kind GetKind() const { return m_kind; }
    // True when a login may go on over a connection that is (or is not) under TLS.
    bool Allows(bool tlsActive) const;
    // For Never: why TLS is off.
    const std::string& WhyTlsIsOff() const { return m_strWhyTlsIsOff; }

private:
    LoginRule(Kind kind, std::string whyTlsIsOff) : m_kind(kind), m_strWhyTlsIsOff(std::move(whyTlsIsOff)) {}

    Kind m_kind = Kind::Anywhere;
    std::string m_strWhyTlsIsOff;
};

}  // namespace net
