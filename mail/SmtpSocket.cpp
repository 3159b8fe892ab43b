#include "mail/SmtpSocket.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>

#include "mail/AsciiCase.h"
#include "mail/CommandWord.h"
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

// A whole decimal number that fits 64 bits.
std::optional<std::uint64_t> ParseSize(std::string_view text)
{
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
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

void CSmtpSocket::ProcessCommand(std::string_view line)
{
    const std::string word = mail::CommandWord(line);
    for (const Command& command : kCommands) {
        if (word == command.word) {
            (this->*command.handler)(line);
            return;
        }
    }
    ReplyPardon();
}

void CSmtpSocket::ReplyPardon()
{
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

void CSmtpSocket::OnMail(std::string_view line)
{
    if (RefuseWithoutAuth())
        return;
    // Parameters follow the path's closing ">"; a line without one has none, as before.
    const auto close = line.find('>');
    const std::vector<std::string_view> parameters =
        close == std::string_view::npos ? std::vector<std::string_view>() : mail::WordsAfter(line.substr(close + 1), 0);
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

void CSmtpSocket::OnStartTls(std::string_view line)
{
    if (!TlsOffered()) {
        ReplyPardon();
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
        ReplyPardon();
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
