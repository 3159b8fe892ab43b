#include "mail/SmtpSocket.h"

#include <algorithm>

#include "mail/AsciiCase.h"
#include "mail/CommandWord.h"
#include "mail/PlainName.h"
#include "net/ConvEvents.h"

namespace {

constexpr const char* kGreeting = "220 Quillmoor SMTP Server ready\r\n";
constexpr const char* kOk = "250 OK\r\n";
constexpr const char* kStartData = "354 \r\n";
constexpr const char* kNotNow = "451 \r\n";
constexpr const char* kTooManyRecipients = "452 Too many recipients\r\n";
constexpr const char* kClosing = "221 Closing\r\n";
constexpr const char* kPardon = "500 Pardon?\r\n";
// EHLO is answered only while TLS is offered, and only to announce it.
constexpr const char* kEhloWithStartTls = "250-Quillmoor SMTP Server\r\n250 STARTTLS\r\n";
constexpr const char* kEhloUnderTls = "250 Quillmoor SMTP Server\r\n";
constexpr const char* kReadyForTls = "220 Ready to start TLS\r\n";
constexpr const char* kTlsAlreadyOn = "503 TLS already started\r\n";
constexpr const char* kStartTlsSyntax = "501 Syntax: STARTTLS\r\n";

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
    {"MAIL", &CSmtpSocket::ReplyOk},
    {"NOOP", &CSmtpSocket::ReplyOk},
    {"RSET", &CSmtpSocket::OnRset},
    {"RCPT", &CSmtpSocket::OnRcpt},
    {"DATA", &CSmtpSocket::OnData},
    {"QUIT", &CSmtpSocket::OnQuit},
    {"EHLO", &CSmtpSocket::OnEhlo},
    // Its first four letters: the handler checks the rest of the word.
    {"STAR", &CSmtpSocket::OnStartTls},
};

// Five minutes: the least idle time the SMTP standard lets a server allow for a command.
CSmtpSocket::CSmtpSocket(mail::MailStore& store, const net::ConvLimits& limits)
    : CConvSocket(kSmtpPort, std::chrono::minutes(5), limits), m_store(store)
{
}

CSmtpSocket::~CSmtpSocket() = default;

void CSmtpSocket::Greet(int nErrorCode)
{
    // Recipients belong to one message of one conversation.
    m_recipients.clear();
    SendText(kGreeting);
    CConvSocket::Greet(nErrorCode);
}

bool CSmtpSocket::ProcessLine(std::string_view line)
{
    CConvSocket::ProcessLine(line);
    if (InDataMode())
        ProcessDataLine(line);
    else
        ProcessCommand(line);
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
    SendText(kPardon);
}

void CSmtpSocket::ReplyOk(std::string_view)
{
    SendText(kOk);
}

void CSmtpSocket::OnEhlo(std::string_view)
{
    if (!TlsOffered()) {
        SendText(kPardon);
        return;
    }
    SendText(TlsActive() ? kEhloUnderTls : kEhloWithStartTls);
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
    m_recipients.clear();
    SendText(kReadyForTls);
    StartTls();
}

void CSmtpSocket::OnRset(std::string_view)
{
    m_recipients.clear();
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
    const auto name = ExtractRecipient(line);
    if (!name || !mail::IsPlainName(*name) || NamesTheSpoolFile(*name)) {
        SendText(kPardon);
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
    if (const auto spool = m_store.CreateSpoolFile(m_file, m_recipients)) {
        m_strTempName = *spool;
        SendText(kStartData);
        return;
    }
    ReportConvEvent(WM_CONV_ERROR, m_nPort, "Failed to open file");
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
    if (!m_file.WriteLine(line)) {
        ReportConvEvent(WM_CONV_ERROR, m_nPort, "Failed to write file");
        DiscardMessage();
        m_bDiscarding = true;
    }
}

void CSmtpSocket::EndOfMessage()
{
    // Only a message that is on disk under its names is acknowledged.
    const bool saved = !m_bDiscarding && SaveCurrentMessage();
    m_bDiscarding = false;
    m_recipients.clear();
    SendText(saved ? kOk : kNotNow);
}

bool CSmtpSocket::SaveCurrentMessage()
{
    if (m_file.Close() && m_store.SaveMessage(m_strTempName, m_recipients))
        return true;
    ReportConvEvent(WM_CONV_ERROR, m_nPort, "Problem saving file");
    return false;
}

void CSmtpSocket::DiscardMessage()
{
    m_file.Close();
    m_store.DeleteSpoolFile(m_strTempName);
}

void CSmtpSocket::OnClose(int nErrorCode)
{
    const bool wasOpen = m_file.IsOpen();
    m_bDiscarding = false;
    CConvSocket::OnClose(nErrorCode);
    if (!wasOpen)
        return;
    m_file.Close();
    ReportConvEvent(WM_CONV_ERROR, m_nPort, "Scratch file deleted");
    m_store.DeleteSpoolFile(m_strTempName);
}
