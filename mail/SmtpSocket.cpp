#include "mail/SmtpSocket.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>

#include "mail/AsciiCase.h"
#include "mail/Base64.h"
#include "mail/CommandWord.h"
#include "mail/LoginThrottle.h"
#include "mail/PasswordStore.h"
#include "mail/PlainName.h"
#include "mail/StoredNotice.h"
#include "mail/Utf8Text.h"
#include "net/ConvEvents.h"

namespace {

constexpr const char* kGreeting = "220 Quillmoor SMTP Server ready\r\n";
constexpr const char* kOk = "250 OK\r\n";
constexpr const char* kStartData = "354 \r\n";
constexpr const char* kNotNow = "451 \r\n";
constexpr const char* kTooManyRecipients = "452 Too many recipients\r\n";
constexpr const char* kClosing = "221 Closing\r\n";
constexpr const char* kPardon = "500 Pardon?\r\n";
constexpr const char* kEhloFirstLine = "250-Quillmoor SMTP Server\r\n";
constexpr const char* kReadyForTls = "220 Ready to start TLS\r\n";
constexpr const char* kTlsAlreadyOn = "503 TLS already started\r\n";
constexpr const char* kStartTlsSyntax = "501 Syntax: STARTTLS\r\n";
constexpr const char* kTooBig = "552 5.3.4 Message size exceeds fixed maximum message size\r\n";
constexpr const char* kSizeSyntax = "501 5.5.4 Syntax: SIZE=<number>\r\n";
constexpr const char* kNoValueTaken = "501 5.5.4 Syntax: SMTPUTF8 takes no value\r\n";
constexpr const char* kNotUtf8 = "553 5.1.3 Recipient name is not valid UTF-8\r\n";
constexpr const char* kUnknownParameter = "555 5.5.4 MAIL parameter not recognized\r\n";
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

constexpr bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The blank-separated words of a line after its first `skip` words.
std::vector<std::string_view> WordsAfter(std::string_view line, std::size_t skip)
{
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && IsBlank(line[at]))
            ++at;
        const std::size_t start = at;
        while (at < line.size() && !IsBlank(line[at]))
            ++at;
        if (at > start)
            words.push_back(line.substr(start, at - start));
    }
    words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(std::min(skip, words.size())));
    return words;
}

// A whole decimal number that fits 64 bits.
std::optional<std::uint64_t> ParseSize(std::string_view text)
{
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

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

// A recipient whose message name would be the spool file's own ("TMP", also with trailing dots
// or spaces): no message could ever be saved for it, so it is refused like a name that is not plain.
bool NamesTheSpoolFile(std::string_view name)
{
    const auto kept = name.find_last_not_of(". ");
    return name.substr(0, kept == std::string_view::npos ? 0 : kept + 1) == "TMP";
}

}  // namespace

// Tested in this order; the first word equal to the line's command word decides.
const CSmtpSocket::Command CSmtpSocket::kCommands[] = {
    {"HELO", &CSmtpSocket::ReplyOk},
    {"MAIL", &CSmtpSocket::OnMail},
    {"NOOP", &CSmtpSocket::ReplyOk},
    {"RSET", &CSmtpSocket::OnRset},
    {"RCPT", &CSmtpSocket::OnRcpt},
    {"DATA", &CSmtpSocket::OnData},
    {"QUIT", &CSmtpSocket::OnQuit},
    {"EHLO", &CSmtpSocket::OnEhlo},
    // Its first four letters: the handler checks the rest of the word.
    {"STAR", &CSmtpSocket::OnStartTls},
    {"AUTH", &CSmtpSocket::OnAuth},
};

// Five minutes: the least idle time the SMTP standard lets a server allow for a command.
CSmtpSocket::CSmtpSocket(mail::MailStore& store, const net::ConvLimits& limits, const mail::SmtpOptions& options)
    : CConvSocket(kSmtpPort, std::chrono::minutes(5), limits), m_store(store), m_options(options)
{
}

CSmtpSocket::~CSmtpSocket() = default;

void CSmtpSocket::Greet(int nErrorCode)
{
    // Recipients and a login belong to one conversation.
    ResetTransaction();
    m_bAuthenticated = false;
    m_authStep = AuthStep::None;
    m_strPeer = PeerAddress();
    SendText(kGreeting);
    CConvSocket::Greet(nErrorCode);
}

bool CSmtpSocket::ProcessLine(std::string_view line)
{
    if (InDataMode()) {
        CConvSocket::ProcessLine(line);
        ProcessDataLine(line);
    } else if (m_authStep != AuthStep::None) {
        CConvSocket::ProcessLine(LoggedLine(line));
        OnAuthResponse(line);
    } else {
        CConvSocket::ProcessLine(mail::CommandWord(line) == "AUTH" ? LoggedLine(line) : std::string(line));
        ProcessCommand(line);
    }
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
    const std::vector<std::string_view> words = WordsAfter(line, 1);
    if (words.size() < 2)
        return std::string(line);
    const std::string start = "AUTH " + std::string(words[0]) + " ";
    if (mail::EqualsIgnoringAsciiCase(words[0], "PLAIN"))
        return start + plainOf(words[1]);
    if (mail::EqualsIgnoringAsciiCase(words[0], "LOGIN"))
        return start + nameOf(words[1]);
    return start + "[response hidden]";
}

void CSmtpSocket::ProcessCommand(std::string_view line)
{
    const std::string word = mail::CommandWord(line);
    for (const Command& command : kCommands) {
        if (word == command.word) {
            (this->*command.handler)(line);
            return;
        }
    }
    SendText(kPardon);
}

void CSmtpSocket::ReplyOk(std::string_view)
{
    SendText(kOk);
}

void CSmtpSocket::ResetTransaction()
{
    m_recipients.clear();
    m_bMailGiven = false;
    m_bUtf8Names = false;
}

bool CSmtpSocket::AuthOffered() const
{
    return m_options.auth != mail::SmtpAuthMode::Off && m_loginRule.Allows(TlsActive());
}

void CSmtpSocket::OnEhlo(std::string_view)
{
    ResetTransaction();
    // The extensions that are really served, in one reply.
    std::vector<std::string> extensions = {"PIPELINING",
                                           m_options.maxMessageSize == 0 ? "SIZE" : "SIZE " + std::to_string(m_options.maxMessageSize),
                                           "8BITMIME", "SMTPUTF8"};
    if (TlsOffered() && !TlsActive())
        extensions.emplace_back("STARTTLS");
    if (AuthOffered())
        extensions.emplace_back("AUTH PLAIN LOGIN");
    const ReplyBuffer gathered(*this);
    SendText(kEhloFirstLine);
    for (std::size_t i = 0; i < extensions.size(); ++i)
        SendText(((i + 1 < extensions.size() ? "250-" : "250 ") + extensions[i] + "\r\n").c_str());
}

bool CSmtpSocket::RefuseWithoutAuth()
{
    if (!m_options.requireAuth || m_bAuthenticated)
        return false;
    SendText(kAuthRequired);
    return true;
}

void CSmtpSocket::OnMail(std::string_view line)
{
    if (RefuseWithoutAuth())
        return;
    // Parameters follow the path's closing ">"; a line without one has none, as before.
    const auto close = line.find('>');
    const std::vector<std::string_view> parameters =
        close == std::string_view::npos ? std::vector<std::string_view>() : WordsAfter(line.substr(close + 1), 0);
    bool utf8Names = false;
    for (const std::string_view parameter : parameters) {
        const auto equals = parameter.find('=');
        const std::string_view keyword = parameter.substr(0, equals);
        const std::string_view value = equals == std::string_view::npos ? std::string_view() : parameter.substr(equals + 1);
        if (mail::EqualsIgnoringAsciiCase(keyword, "SIZE")) {
            const auto size = ParseSize(value);
            if (!size) {
                SendText(kSizeSyntax);
                return;
            }
            if (m_options.maxMessageSize != 0 && *size > m_options.maxMessageSize) {
                SendText(kTooBig);
                return;
            }
        } else if (mail::EqualsIgnoringAsciiCase(keyword, "SMTPUTF8")) {
            if (equals != std::string_view::npos) {
                SendText(kNoValueTaken);
                return;
            }
            utf8Names = true;
        } else if (!mail::EqualsIgnoringAsciiCase(keyword, "BODY") ||
                   !(mail::EqualsIgnoringAsciiCase(value, "7BIT") || mail::EqualsIgnoringAsciiCase(value, "8BITMIME"))) {
            SendText(kUnknownParameter);
            return;
        }
    }
    m_bMailGiven = true;
    m_bUtf8Names = utf8Names;
    SendText(kOk);
}

void CSmtpSocket::OnAuth(std::string_view line)
{
    if (m_options.auth == mail::SmtpAuthMode::Off) {
        SendText(kPardon);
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
    const std::vector<std::string_view> words = WordsAfter(line, 1);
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

void CSmtpSocket::OnStartTls(std::string_view line)
{
    if (!TlsOffered()) {
        SendText(kPardon);
        return;
    }
    const auto end = line.find_last_not_of(' ');
    if (end + 1 != 8 || !mail::EqualsIgnoringAsciiCase(line.substr(0, 8), "STARTTLS")) {
        SendText(kStartTlsSyntax);
        return;
    }
    if (TlsActive()) {
        SendText(kTlsAlreadyOn);
        return;
    }
    // Whatever the sender said before TLS may have been changed on the way: it starts over.
    ResetTransaction();
    m_bAuthenticated = false;
    SendText(kReadyForTls);
    StartTls();
}

void CSmtpSocket::OnRset(std::string_view)
{
    ResetTransaction();
    SendText(kOk);
}

std::optional<std::string_view> CSmtpSocket::ExtractRecipient(std::string_view line)
{
    const auto at = line.find('@');
    const auto open = line.find('<');
    if (at == std::string_view::npos || (open != std::string_view::npos && at < open))
        return std::nullopt;
    const std::size_t start = open == std::string_view::npos ? 0 : open + 1;
    return line.substr(start, at - start);
}

void CSmtpSocket::OnRcpt(std::string_view line)
{
    if (RefuseWithoutAuth())
        return;
    const auto name = ExtractRecipient(line);
    if (!name || !mail::IsPlainName(*name) || NamesTheSpoolFile(*name)) {
        SendText(kPardon);
        return;
    }
    // Stored as the bytes sent, and found by a POP3 login under the same bytes.
    if (m_bUtf8Names && !mail::IsUtf8(*name)) {
        SendText(kNotUtf8);
        return;
    }
    const bool known = std::any_of(m_recipients.begin(), m_recipients.end(),
                                   [&](const std::string& r) { return mail::EqualsIgnoringAsciiCase(r, *name); });
    if (!known && m_recipients.size() >= kMaxRecipients) {
        SendText(kTooManyRecipients);
        return;
    }
    if (!known)
        m_recipients.emplace_back(*name);
    SendText(kOk);
}

void CSmtpSocket::OnData(std::string_view)
{
    if (RefuseWithoutAuth())
        return;
    m_nMessageBytes = 0;
    m_bTooBig = false;
    platform::Result<std::string> spool = m_store.CreateSpoolFile(m_file, m_recipients);
    if (spool) {
        m_strTempName = *std::move(spool);
        m_headerFields.Clear();
        SendText(kStartData);
        return;
    }
    ReportError("Failed to open file", spool.Error());
    SendText(kNotNow);
}

void CSmtpSocket::OnQuit(std::string_view)
{
    SendText(kClosing);
    Close();
    ReportConvEvent(WM_CONV_TRACE, m_nPort, "Closing");
    ReportConvEvent(WM_CONV_DISCONNECTED, m_nPort, "");
}

void CSmtpSocket::ProcessDataLine(std::string_view line)
{
    if (line == ".") {
        EndOfMessage();
        return;
    }
    if (m_bDiscarding)
        return;
    if (!line.empty() && line.front() == '.')
        line.remove_prefix(1);
    m_nMessageBytes += line.size() + 2;
    if (m_options.maxMessageSize != 0 && m_nMessageBytes > m_options.maxMessageSize) {
        // Read to its end and refused there; nothing of it stays.
        ReportConvEvent(WM_CONV_TRACE, m_nPort, "Message too big");
        DiscardMessage();
        m_bDiscarding = true;
        m_bTooBig = true;
        return;
    }
    m_headerFields.TakeLine(line);
    if (const platform::Result<void> written = m_file.WriteLine(line); !written) {
        ReportError("Failed to write file", written.Error());
        DiscardMessage();
        m_bDiscarding = true;
    }
}

void CSmtpSocket::EndOfMessage()
{
    // Only a message that is on disk under its names is acknowledged.
    const bool saved = !m_bDiscarding && SaveCurrentMessage();
    m_bDiscarding = false;
    SendText(saved ? kOk : std::exchange(m_bTooBig, false) ? kTooBig : kNotNow);
    // After the reply: the sender need not wait for the desktop to hear of it.
    if (saved)
        mail::ReportStored({m_recipients, m_headerFields.From(), m_headerFields.Subject()});
    ResetTransaction();
}

bool CSmtpSocket::SaveCurrentMessage()
{
    platform::Result<void> saved = m_file.Close();
    if (saved)
        saved = m_store.SaveMessage(m_strTempName, m_recipients);
    if (saved)
        return true;
    ReportError("Problem saving file", saved.Error());
    return false;
}

bool CSmtpSocket::DiscardMessage()
{
    // The message is dropped: whether its last lines reached the disk no longer matters, only
    // that the hold ends so the file can go.
    (void)m_file.Close();
    const platform::Result<void> deleted = m_store.DeleteSpoolFile(m_strTempName);
    if (!deleted)
        ReportError("Scratch file not deleted", deleted.Error());
    return static_cast<bool>(deleted);
}

void CSmtpSocket::ReportError(const char* what, const platform::Failure& failure) const
{
    const std::string text = std::string(what) + ": " + failure.reason;
    ReportConvEvent(WM_CONV_ERROR, m_nPort, text.c_str());
}

void CSmtpSocket::OnClose(int nErrorCode)
{
    const bool wasOpen = m_file.IsOpen();
    m_bDiscarding = false;
    m_bTooBig = false;
    m_authStep = AuthStep::None;
    CConvSocket::OnClose(nErrorCode);
    if (!wasOpen)
        return;
    if (DiscardMessage())
        ReportConvEvent(WM_CONV_ERROR, m_nPort, "Scratch file deleted");
}
