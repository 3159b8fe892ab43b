// AUTH of the SMTP receiver: the PLAIN and LOGIN exchanges, the check of a name and password
// through the login throttle, the refusal of a transaction that needs a login first, and the
// text an AUTH line is logged as, without its secret.
#include "mail/SmtpSocket.h"

#include <optional>
#include <string>
#include <utility>

#include "mail/AsciiCase.h"
#include "mail/Base64.h"
#include "mail/CommandWord.h"
#include "mail/LoginThrottle.h"
#include "mail/PasswordStore.h"
#include "net/ConvEvents.h"

namespace {

constexpr const char* kAuthRequired = "530 5.7.0 Authentication required\r\n";
constexpr const char* kAuthNeedsTls = "538 5.7.11 Encryption required: use STARTTLS\r\n";
constexpr const char* kAuthTlsUnavailable = "454 4.7.0 TLS is required to log in, and TLS is off\r\n";
constexpr const char* kAuthOk = "235 2.7.0 Authentication successful\r\n";
constexpr const char* kAuthFailed = "535 5.7.8 Authentication credentials invalid\r\n";
constexpr const char* kAuthCancelled = "501 5.7.0 Authentication cancelled\r\n";
constexpr const char* kAuthUndecodable = "501 5.5.2 Cannot decode response\r\n";
constexpr const char* kAuthRepeated = "503 5.5.1 Already authenticated\r\n";
constexpr const char* kAuthInTransaction = "503 5.5.1 AUTH not permitted during a mail transaction\r\n";
constexpr const char* kAuthUnknownMechanism = "504 5.5.4 Unrecognized authentication mechanism\r\n";
// Exactly these prompts: some printers give up on any other text.
constexpr const char* kPromptEmpty = "334 \r\n";
constexpr const char* kPromptName = "334 VXNlcm5hbWU6\r\n";      // "Username:"
constexpr const char* kPromptPassword = "334 UGFzc3dvcmQ6\r\n";  // "Password:"

// A PLAIN response: authorization identity, NUL, name, NUL, password.
struct PlainResponse {
    std::string_view identity, name, password;
};

std::optional<PlainResponse> SplitPlain(std::string_view decoded)
{
    const auto first = decoded.find('\0');
    const auto second = first == std::string_view::npos ? first : decoded.find('\0', first + 1);
    if (second == std::string_view::npos || decoded.find('\0', second + 1) != std::string_view::npos)
        return std::nullopt;
    return PlainResponse{decoded.substr(0, first), decoded.substr(first + 1, second - first - 1), decoded.substr(second + 1)};
}

}  // namespace

bool CSmtpSocket::AuthOffered() const
{
    return m_options.auth != mail::SmtpAuthMode::Off && m_loginRule.Allows(TlsActive());
}

bool CSmtpSocket::RefuseWithoutAuth()
{
    if (!m_options.requireAuth || m_bAuthenticated)
        return false;
    SendText(kAuthRequired);
    return true;
}

std::string CSmtpSocket::LoggedLine(std::string_view line) const
{
    // What is sent in the clear stays; what names the sender is shown decoded; the password never.
    const auto nameOf = [](std::string_view encoded) -> std::string {
        const auto decoded = mail::DecodeBase64(encoded);
        return decoded ? "[name " + *decoded + "]" : "[undecodable]";
    };
    const auto plainOf = [](std::string_view encoded) -> std::string {
        const auto decoded = mail::DecodeBase64(encoded);
        const auto plain = decoded ? SplitPlain(*decoded) : std::nullopt;
        return plain ? "[name " + std::string(plain->name) + ", password hidden]" : "[response hidden]";
    };
    if (line == "*")
        return std::string(line);
    switch (m_authStep) {
    case AuthStep::PlainResponse:
        return plainOf(line);
    case AuthStep::LoginName:
        return nameOf(line);
    case AuthStep::LoginPassword:
        return "[password hidden]";
    case AuthStep::None:
        break;
    }
    const std::vector<std::string_view> words = mail::WordsAfter(line, 1);
    if (words.size() < 2)
        return std::string(line);
    const std::string start = "AUTH " + std::string(words[0]) + " ";
    if (mail::EqualsIgnoringAsciiCase(words[0], "PLAIN"))
        return start + plainOf(words[1]);
    if (mail::EqualsIgnoringAsciiCase(words[0], "LOGIN"))
        return start + nameOf(words[1]);
    return start + "[response hidden]";
}

void CSmtpSocket::OnAuth(std::string_view line)
{
    if (m_options.auth == mail::SmtpAuthMode::Off) {
        ReplyPardon();
        return;
    }
    if (!AuthOffered()) {
        if (m_loginRule.GetKind() != net::LoginRule::Kind::Never) {
            SendText(kAuthNeedsTls);
            return;
        }
        // The peer learns that TLS is off; only the log tells which file is at fault.
        const std::string text = "Login refused: TLS is required to log in, and TLS is off: " + m_loginRule.WhyTlsIsOff();
        ReportConvEvent(WM_CONV_ERROR, m_nPort, text.c_str());
        SendText(kAuthTlsUnavailable);
        return;
    }
    if (m_bAuthenticated) {
        SendText(kAuthRepeated);
        return;
    }
    if (m_bMailGiven || !m_recipients.empty()) {
        SendText(kAuthInTransaction);
        return;
    }
    const std::vector<std::string_view> words = mail::WordsAfter(line, 1);
    const bool plain = !words.empty() && mail::EqualsIgnoringAsciiCase(words[0], "PLAIN");
    const bool login = !words.empty() && mail::EqualsIgnoringAsciiCase(words[0], "LOGIN");
    if ((!plain && !login) || words.size() > 2) {
        SendText(kAuthUnknownMechanism);
        return;
    }
    if (words.size() == 1) {
        m_authStep = plain ? AuthStep::PlainResponse : AuthStep::LoginName;
        SendText(plain ? kPromptEmpty : kPromptName);
        return;
    }
    // An initial response; "=" is the empty one.
    m_authStep = plain ? AuthStep::PlainResponse : AuthStep::LoginName;
    OnAuthResponse(words[1] == "=" ? std::string_view() : words[1]);
}

void CSmtpSocket::OnAuthResponse(std::string_view line)
{
    const AuthStep step = std::exchange(m_authStep, AuthStep::None);
    if (line == "*") {
        SendText(kAuthCancelled);
        return;
    }
    const auto decoded = mail::DecodeBase64(line);
    if (!decoded) {
        SendText(kAuthUndecodable);
        return;
    }
    switch (step) {
    case AuthStep::PlainResponse:
        TakePlainResponse(*decoded);
        return;
    case AuthStep::LoginName:
        m_strAuthName = *decoded;
        m_authStep = AuthStep::LoginPassword;
        SendText(kPromptPassword);
        return;
    case AuthStep::LoginPassword:
        CheckLogin(std::exchange(m_strAuthName, {}), *decoded);
        return;
    case AuthStep::None:
        return;
    }
}

void CSmtpSocket::TakePlainResponse(std::string_view decoded)
{
    const auto plain = SplitPlain(decoded);
    if (!plain) {
        SendText(kAuthUndecodable);
        return;
    }
    // Acting for another user is not a thing this receiver knows.
    if (!plain->identity.empty() && !mail::EqualsIgnoringAsciiCase(plain->identity, plain->name)) {
        SendText(kAuthFailed);
        return;
    }
    CheckLogin(std::string(plain->name), std::string(plain->password));
}

void CSmtpSocket::CheckLogin(std::string name, std::string password)
{
    if (m_options.auth == mail::SmtpAuthMode::Any) {
        m_bAuthenticated = true;
        SendText(kAuthOk);
        return;
    }
    CheckLoginWhenAllowed(name, password);
}

void CSmtpSocket::CheckLoginWhenAllowed(const std::string& name, const std::string& password)
{
    // As for a POP3 PASS: a name or a peer that failed lately waits before the check, which
    // costs a hash, so a burst of AUTH lines gets one per turn of the event loop.
    const std::chrono::milliseconds wait = m_options.throttle->WaitBeforeCheck(name, m_strPeer);
    if (wait > std::chrono::milliseconds(0)) {
        HoldInput(wait, [this, name, password] { CheckLoginWhenAllowed(name, password); });
        return;
    }
    if (m_options.passwords->Check(name, password)) {
        m_bAuthenticated = true;
        SendText(kAuthOk);
        HoldInput(std::chrono::milliseconds(0));
        return;
    }
    const mail::LoginThrottle::Refusal refusal = m_options.throttle->RecordFailure(name, m_strPeer);
    HoldInput(refusal.delay, [this, end = refusal.endConversation] {
        SendText(kAuthFailed);
        if (end) {
            ReportConvEvent(WM_CONV_TRACE, m_nPort, "Too many failed logins");
            OnClose(0);
        }
    });
}
