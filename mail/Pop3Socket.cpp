#include "mail/Pop3Socket.h"

#include <charconv>
#include <cstdio>
#include <memory>

#include "mail/CommandWord.h"
#include "mail/DotStuffer.h"
#include "mail/MailStore.h"
#include "mail/PasswordStore.h"
#include "mail/PlainName.h"
#include "net/ConvEvents.h"
#include "platform/FileSystem.h"

namespace {

constexpr const char* kOk = "+OK\r\n";
constexpr const char* kErr = "-ERR\r\n";
constexpr const char* kEndOfList = ".\r\n";
constexpr const char* kTlsRequired = "-ERR TLS is required to log in: use STLS\r\n";
// Told apart from a wrong password and from an empty maildrop: the messages may be there.
constexpr const char* kMailboxUnreadable = "-ERR The mailbox cannot be read now\r\n";
constexpr const char* kTlsUnavailable = "-ERR TLS is required to log in, and TLS is off on this server\r\n";

constexpr bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string_view TrimLeft(std::string_view text)
{
    while (!text.empty() && IsSpace(text.front()))
        text.remove_prefix(1);
    return text;
}

std::string_view TrimRight(std::string_view text)
{
    while (!text.empty() && IsSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

// A whole non-negative decimal number, optionally followed by white space and `rest`.
std::optional<std::size_t> ParseNumber(std::string_view text, std::string_view* rest = nullptr)
{
    std::size_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop == text.data())
        return std::nullopt;
    std::string_view after(stop, static_cast<std::size_t>(end - stop));
    if (!after.empty() && !IsSpace(after.front()))
        return std::nullopt;
    after = TrimLeft(after);
    if (rest != nullptr)
        *rest = after;
    else if (!after.empty())
        return std::nullopt;
    return value;
}

}  // namespace

// Tested in this order; the first word equal to the line's command word decides.
const CPop3Socket::Command CPop3Socket::kCommands[] = {
    {"PASS", false, 5, &CPop3Socket::OnPass},
    {"RSET", false, 5, &CPop3Socket::OnNoop},
    {"NOOP", false, 5, &CPop3Socket::OnNoop},
    {"USER", false, 5, &CPop3Socket::OnUser},
    {"STAT", true, 5, &CPop3Socket::OnStat},
    {"LIST", true, 5, &CPop3Socket::OnList},
    {"RETR", true, 5, &CPop3Socket::OnRetr},
    {"DELE", true, 5, &CPop3Socket::OnDele},
    {"QUIT", false, 5, &CPop3Socket::OnQuit},
    {"CAPA", false, 5, &CPop3Socket::OnCapa},
    {"UIDL", true, 5, &CPop3Socket::OnUidl},
    // TOP is the one three-letter word: its first four characters include the space, and its
    // argument starts at the fifth.
    {"TOP ", true, 4, &CPop3Socket::OnTop},
    {"STLS", false, 5, &CPop3Socket::OnStls},
};

// Ten minutes: the least idle time the POP3 standard lets a server allow.
CPop3Socket::CPop3Socket(mail::MailStore& store, mail::PasswordStore& passwords, mail::LoginThrottle& throttle,
                         const net::ConvLimits& limits)
    : CConvSocket(kPop3Port, std::chrono::minutes(10), limits), m_store(store), m_passwords(passwords),
      m_throttle(throttle)
{
}

CPop3Socket::~CPop3Socket() = default;

void CPop3Socket::OnClose(int nErrorCode)
{
    m_store.SyncArchived();
    CConvSocket::OnClose(nErrorCode);
}

void CPop3Socket::Greet(int nErrorCode)
{
    m_bLoggedIn = false;
    m_listMessages.clear();
    m_strPeer = PeerAddress();
    SendText(kOk);
    CConvSocket::Greet(nErrorCode);
}

bool CPop3Socket::ProcessLine(std::string_view line)
{
    const std::string word = mail::CommandWord(line);
    // A password never reaches the log: a PASS line is reported as its command word.
    CConvSocket::ProcessLine(word == "PASS" ? line.substr(0, 4) : line);

    for (const Command& command : kCommands) {
        if (word != command.word)
            continue;
        if (command.needsLogin && !m_bLoggedIn) {
            SendText(kErr);
            return true;
        }
        const std::string_view argument = line.size() > command.argumentStart
            ? TrimLeft(line.substr(command.argumentStart)) : std::string_view();
        (this->*command.handler)(argument);
        return true;
    }
    SendText(kErr);
    return true;
}

bool CPop3Socket::RefuseLogin()
{
    if (m_loginRule.Allows(TlsActive()))
        return false;
    if (m_loginRule.GetKind() != net::LoginRule::Kind::Never) {
        SendText(kTlsRequired);
        return true;
    }
    // The peer learns that TLS is off; only the log tells which file is at fault.
    const std::string text = "Login refused: TLS is required to log in, and TLS is off: " + m_loginRule.WhyTlsIsOff();
    ReportConvEvent(WM_CONV_ERROR, m_nPort, text.c_str());
    SendText(kTlsUnavailable);
    return true;
}

void CPop3Socket::OnStls(std::string_view argument)
{
    if (!TlsOffered() || TlsActive() || m_bLoggedIn || !argument.empty()) {
        SendText(kErr);
        return;
    }
    // The session starts over: a user named before TLS may have been changed on the way.
    m_strUser.clear();
    m_listMessages.clear();
    SendText(kOk);
    StartTls();
}

void CPop3Socket::OnPass(std::string_view argument)
{
    if (RefuseLogin())
        return;
    WarnIfPasswordFileExposed();
    CheckWhenAllowed(std::string(argument));
}

void CPop3Socket::CheckWhenAllowed(const std::string& password)
{
    // A name or a peer that failed lately waits before the check, not only before the answer: a
    // guesser that hangs up instead of waiting for the refusal learns nothing sooner. Another
    // conversation may fail meanwhile, so the wait is asked again when it is over.
    const std::chrono::milliseconds wait = m_throttle.WaitBeforeCheck(m_strUser, m_strPeer);
    if (wait > std::chrono::milliseconds(0)) {
        HoldInput(wait, [this, password] { CheckWhenAllowed(password); });
        return;
    }
    CheckPassword(password);
}

void CPop3Socket::CheckPassword(const std::string& password)
{
    const bool wasLoggedIn = m_bLoggedIn;
    m_bLoggedIn = m_passwords.Check(m_strUser, password);
    // The maildrop is fixed for the session: a repeated PASS that matches keeps its numbers
    // and deletions; one that fails ends the login.
    if (m_bLoggedIn) {
        const platform::Result<void> scanned = wasLoggedIn ? platform::Result<void>() : ScanMailbox();
        if (!scanned) {
            // The password was right, so no failed login is counted; the session stays before
            // the login, and a later PASS may find the mailbox readable again.
            m_bLoggedIn = false;
            const std::string text = "Can't read the mailbox: " + scanned.Error().reason;
            ReportConvEvent(WM_CONV_ERROR, m_nPort, text.c_str());
        }
        SendText(scanned ? kOk : kMailboxUnreadable);
        // The check cost a hash: a burst of PASS lines gets one per turn of the event loop, and
        // the other service and the desktop are served in between.
        HoldInput(std::chrono::milliseconds(0));
        return;
    }
    m_listMessages.clear();
    // The refusal comes later with each failure of the name or the peer, in any conversation;
    // sending the guesses ahead gains nothing, since the next line is read only after it.
    const mail::LoginThrottle::Refusal refusal = m_throttle.RecordFailure(m_strUser, m_strPeer);
    HoldInput(refusal.delay, [this, end = refusal.endConversation] {
        SendText(kErr);
        if (end) {
            ReportConvEvent(WM_CONV_TRACE, m_nPort, "Too many failed logins");
            OnClose(0);
        }
    });
}

void CPop3Socket::WarnIfPasswordFileExposed()
{
    // Still used, since refusing every login would lock the owner out too; but the hashes can be
    // attacked offline by whoever reads them, so the owner has to hear of it.
    const bool exposed = m_passwords.Status() == mail::PasswordFileStatus::Exposed;
    if (exposed && !m_bExposureReported) {
        const std::string text = "Password file " + m_passwords.Path() +
                                 " can be read or written by others: make it private (chmod 600)";
        ReportConvEvent(WM_CONV_ERROR, m_nPort, text.c_str());
    }
    m_bExposureReported = exposed;
}

void CPop3Socket::OnNoop(std::string_view)
{
    SendText(kOk);
}

void CPop3Socket::OnUser(std::string_view argument)
{
    if (RefuseLogin())
        return;
    const std::string_view name = TrimRight(argument);
    if (!mail::IsPlainName(name)) {
        SendText(kErr);
        return;
    }
    m_strUser = name;
    m_bLoggedIn = false;
    m_listMessages.clear();
    SendText(kOk);
}

platform::Result<void> CPop3Socket::ScanMailbox()
{
    m_listMessages.clear();
    platform::Result<std::vector<std::string>> names = m_store.ListMessages(m_strUser);
    if (!names)
        return names.Error();
    for (std::string& name : *names) {
        const platform::Result<std::uint64_t> size = m_store.MessageSize(name);
        // A file that vanished since it was listed is no message of this session.
        if (size.FailedAs(platform::Failure::Kind::Missing))
            continue;
        if (!size) {
            m_listMessages.clear();
            return size.Error();
        }
        m_listMessages.push_back({std::move(name), *size, false});
    }
    return {};
}

std::optional<std::size_t> CPop3Socket::IndexOf(std::optional<std::size_t> number) const
{
    if (!number || *number < 1 || *number > m_listMessages.size() || m_listMessages[*number - 1].deleted)
        return std::nullopt;
    return *number - 1;
}

std::optional<std::size_t> CPop3Socket::MessageIndex(std::string_view argument) const
{
    return IndexOf(ParseNumber(argument));
}

void CPop3Socket::OnStat(std::string_view)
{
    std::size_t count = 0;
    std::uint64_t octets = 0;
    for (const Message& message : m_listMessages) {
        if (!message.deleted) {
            ++count;
            octets += message.size;
        }
    }
    SendText(("+OK " + std::to_string(count) + " " + std::to_string(octets) + "\r\n").c_str());
}

void CPop3Socket::SendListing(std::string_view argument, const std::string& status, std::string (*valueOf)(const Message&))
{
    if (!argument.empty()) {
        const auto index = MessageIndex(argument);
        SendText(index ? ("+OK " + std::to_string(*index + 1) + " " + valueOf(m_listMessages[*index]) + "\r\n").c_str()
                       : kErr);
        return;
    }
    const ReplyBuffer gathered(*this);
    SendText(status.c_str());
    for (std::size_t i = 0; i < m_listMessages.size(); ++i) {
        if (!m_listMessages[i].deleted)
            SendText((std::to_string(i + 1) + " " + valueOf(m_listMessages[i]) + "\r\n").c_str());
    }
    SendText(kEndOfList);
}

void CPop3Socket::OnList(std::string_view argument)
{
    std::size_t count = 0;
    for (const Message& message : m_listMessages)
        count += message.deleted ? 0 : 1;
    SendListing(argument, "+OK " + std::to_string(count) + "\r\n",
                [](const Message& message) { return std::to_string(message.size); });
}

void CPop3Socket::OnRetr(std::string_view argument)
{
    const auto index = MessageIndex(argument);
    if (!index) {
        SendText(kErr);
        return;
    }
    SendStoredMessage(*index, std::nullopt);
}

void CPop3Socket::OnTop(std::string_view argument)
{
    std::string_view rest;
    const auto index = IndexOf(ParseNumber(argument, &rest));
    const auto lines = ParseNumber(rest);
    if (!index || !lines) {
        SendText(kErr);
        return;
    }
    SendStoredMessage(*index, *lines);
}

void CPop3Socket::SendStoredMessage(std::size_t index, std::optional<std::size_t> bodyLines)
{
    // The file must open before the positive reply goes out: a message held by the receiver or
    // removed since the login gets a refusal, not an empty message.
    platform::Result<platform::UniqueFd> file =
        platform::OpenForReading(mail::MailStore::MessagePath(m_listMessages[index].name));
    if (!file) {
        ReportConvEvent(WM_CONV_ERROR, m_nPort, "Can't open file");
        SendText(kErr);
        return;
    }
    const ReplyBuffer gathered(*this);
    SendText(kOk);
    ReportConvEvent(WM_CONV_TRACE, m_nPort, "** Sending file ***");
    // The transfer outlives this call: the stuffer's state goes with it, block to block.
    const auto stuffer = std::make_shared<mail::DotStuffer>(bodyLines);
    // Larger blocks than SendFile's 4096 bytes: a big message then costs a sixteenth of the calls.
    constexpr std::size_t kRetrieveBlock = 64 * 1024;
    StreamFile(
        std::move(*file), kRetrieveBlock,
        [this, stuffer, stuffed = std::string()](const char* data, std::size_t size) mutable {
            stuffed.clear();
            const bool wantsMore = stuffer->Feed(std::string_view(data, size), stuffed);
            if (!SendBytes(stuffed.data(), stuffed.size()))
                return BlockOutcome::Failed;
            return wantsMore ? BlockOutcome::Continue : BlockOutcome::Finished;
        },
        [this, stuffer](bool sent) {
            if (!sent) {
                // The message is cut short: a terminating line would pass it off as complete,
                // and the client might delete it. Ending the conversation tells the client the
                // fetch failed.
                OnClose(0);
                return;
            }
            const std::string_view lineEnd = stuffer->LineEndBeforeTerminator();
            SendBytes(lineEnd.data(), lineEnd.size());
            SendText(kEndOfList);
        });
}

void CPop3Socket::OnDele(std::string_view argument)
{
    const auto index = MessageIndex(argument);
    if (!index) {
        SendText(kErr);
        return;
    }
    const platform::Result<mail::MailStore::Archived> archived = m_store.Archive(m_listMessages[*index].name);
    if (!archived) {
        const std::string text = "Can't delete file: " + archived.Error().reason;
        ReportConvEvent(WM_CONV_ERROR, m_nPort, text.c_str());
        SendText(kErr);
        return;
    }
    ReportConvEvent(WM_CONV_TRACE, m_nPort,
                    *archived == mail::MailStore::Archived::Moved ? "File moved to History directory" : "File deleted");
    m_listMessages[*index].deleted = true;
    SendText(kOk);
}

void CPop3Socket::OnQuit(std::string_view)
{
    m_store.SyncArchived();
    SendText(kOk);
    Close();
    ReportConvEvent(WM_CONV_DISCONNECTED, m_nPort, "");
}

void CPop3Socket::OnCapa(std::string_view)
{
    const ReplyBuffer gathered(*this);
    SendText(kOk);
    if (m_loginRule.Allows(TlsActive()))
        SendText("USER\r\n");
    SendText("UIDL\r\n");
    SendText("TOP\r\n");
    if (TlsOffered() && !TlsActive())
        SendText("STLS\r\n");
    SendText(kEndOfList);
}

void CPop3Socket::OnUidl(std::string_view argument)
{
    SendListing(argument, kOk, [](const Message& message) { return UniqueId(message.name); });
}

std::string CPop3Socket::UniqueId(std::string_view name)
{
    constexpr std::size_t kMaxUniqueId = 70;
    bool printable = !name.empty() && name.size() <= kMaxUniqueId;
    for (const char c : name)
        printable = printable && c >= 0x21 && c <= 0x7E;
    if (printable)
        return std::string(name);
    // Two independent 64-bit FNV-1a digests: stable across sessions, printable, 33 characters.
    std::uint64_t first = 0xcbf29ce484222325ULL, second = 0x84222325cbf29ce4ULL;
    for (const char c : name) {
        first = (first ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
        second = (second ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL + 0x9e3779b97f4a7c15ULL;
    }
    char text[40];
    std::snprintf(text, sizeof text, "~%016llx%016llx", static_cast<unsigned long long>(first),
                  static_cast<unsigned long long>(second));
    return text;
}
