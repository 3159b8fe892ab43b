// The session's commands before a login: STARTTLS, LOGIN and AUTHENTICATE PLAIN, and the answer
// to a login, which waits as long as the login gate says.
#include "imap/Session.h"
#include "mail/AsciiCase.h"
#include "mail/Base64.h"
#include "mail/PlainName.h"

namespace imap {

void Session::OnStartTls(const Command& command, bool)
{
    if (!m_config.tlsOffered || m_tls) {
        Bad(command, "TLS is not available");
        return;
    }
    Tagged(command.tag, "OK", "Begin TLS negotiation now");
    // What came before the handshake is not trusted after it.
    m_parser = MakeParser();
    m_afterDelay = [] {};
    m_out.StartTls();
}

void Session::TlsStarted()
{
    m_tls = true;
    m_afterDelay = nullptr;
}

void Session::OnLogin(const Command& command, bool)
{
    if (!LoginAllowed()) {
        No(command, "[PRIVACYREQUIRED] Use STARTTLS first");
        return;
    }
    if (command.args.size() != 2 || !command.args[0].IsAstring() || !command.args[1].IsAstring()) {
        Bad(command, "LOGIN needs a user and a password");
        return;
    }
    TryLogin(command.tag, command.args[0].text, command.args[1].text);
}

void Session::OnAuthenticate(const Command& command, bool)
{
    if (!LoginAllowed()) {
        No(command, "[PRIVACYREQUIRED] Use STARTTLS first");
        return;
    }
    if (command.args.empty() || !command.args[0].IsAtom() || mail::ToUpperAscii(command.args[0].text) != "PLAIN") {
        No(command, "Only AUTHENTICATE PLAIN is supported");
        return;
    }
    const std::string tag = command.tag;
    auto answer = [this, tag](const std::string& response) {
        if (response == "*") {
            Tagged(tag, "BAD", "AUTHENTICATE cancelled");
            return;
        }
        const std::optional<std::string> decoded = mail::DecodeBase64(response == "=" ? "" : response);
        const std::size_t first = decoded ? decoded->find('\0') : std::string::npos;
        const std::size_t second = first == std::string::npos ? first : decoded->find('\0', first + 1);
        if (second == std::string::npos) {
            Tagged(tag, "BAD", "Bad PLAIN response");
            return;
        }
        const std::string authzid = decoded->substr(0, first);
        const std::string user = decoded->substr(first + 1, second - first - 1);
        if (!authzid.empty() && authzid != user) {
            Tagged(tag, "NO", "[AUTHORIZATIONFAILED] No proxy logins");
            return;
        }
        TryLogin(tag, user, decoded->substr(second + 1));
    };
    if (command.args.size() > 1) {
        answer(command.args[1].text);
        return;
    }
    m_out.Send("+ \r\n");
    m_parser.ExpectRawLine();
    m_awaitingLine = answer;
}

void Session::TryLogin(const std::string& tag, const std::string& user, const std::string& password)
{
    // A name or a peer with recent failures waits before its password is checked; another login
    // may fail meanwhile, so the gate is asked again once the wait is over.
    const std::chrono::milliseconds wait = m_logins.WaitBeforeCheck(user);
    if (wait > std::chrono::milliseconds(0)) {
        m_afterDelay = [this, tag, user, password] { TryLogin(tag, user, password); };
        m_out.ResumeAfter(wait);
        return;
    }
    if (mail::IsPlainName(user) && m_passwords.Check(user, password)) {
        m_logins.Succeeded(user);
        m_user = user;
        m_state = State::Authenticated;
        Tagged(tag, "OK", "[CAPABILITY " + Capabilities() + "] Logged in");
        return;
    }
    // No more input is read until the refusal: sending guesses ahead gains nothing.
    const LoginGate::Verdict verdict = m_logins.Failed(user);
    m_afterDelay = [this, tag, verdict] {
        Tagged(tag, "NO", "[AUTHENTICATIONFAILED] Authentication failed");
        if (verdict.endConversation) {
            m_out.Send("* BYE Too many failed logins\r\n");
            m_state = State::Logout;
            m_out.Close();
        }
    };
    m_out.ResumeAfter(verdict.delay);
}

void Session::Resume()
{
    if (auto pending = std::move(m_afterDelay)) {
        m_afterDelay = nullptr;
        pending();
    }
}

}  // namespace imap
