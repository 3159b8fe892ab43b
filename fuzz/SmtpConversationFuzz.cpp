// SMTP conversations from fuzzer lines against a store in a scratch directory: every reply is one
// of the receiver's, nothing appears outside `Mail`, every file there has a message name, and
// every message answered "250 OK" is there as sent.
#include <algorithm>
#include <chrono>
#include <crypt.h>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/support/ConversationPeer.h"
#include "fuzz/support/FuzzCheck.h"
#include "fuzz/support/ScratchTree.h"
#include "mail/LoginThrottle.h"
#include "mail/MailStore.h"
#include "mail/PasswordStore.h"
#include "mail/PlainName.h"
#include "mail/SmtpSocket.h"
#include "net/ConvEvents.h"
#include "platform/Window.h"
#include "support/RecordingWindow.h"

namespace {

constexpr std::string_view kGreeting = "220 Quillmoor SMTP Server ready\r\n";
constexpr std::string_view kReplies[] = {
    "250 OK\r\n", "354 \r\n", "451 \r\n", "452 Too many recipients\r\n", "221 Closing\r\n", "500 Pardon?\r\n",
    // EHLO, with the limit below and AUTH in check mode
    "250-Quillmoor SMTP Server\r\n250-PIPELINING\r\n250-SIZE 4096\r\n250-8BITMIME\r\n250-SMTPUTF8\r\n250 AUTH PLAIN LOGIN\r\n",
    "501 5.5.4 Syntax: SIZE=<number>\r\n", "552 5.3.4 Message size exceeds fixed maximum message size\r\n",
    "501 5.5.4 Syntax: SMTPUTF8 takes no value\r\n", "553 5.1.3 Recipient name is not valid UTF-8\r\n",
    "555 5.5.4 MAIL parameter not recognized\r\n", "235 2.7.0 Authentication successful\r\n",
    "535 5.7.8 Authentication credentials invalid\r\n", "501 5.7.0 Authentication cancelled\r\n",
    "501 5.5.2 Cannot decode response\r\n", "503 5.5.1 Already authenticated\r\n",
    "503 5.5.1 AUTH not permitted during a mail transaction\r\n", "504 5.5.4 Unrecognized authentication mechanism\r\n",
    "334 \r\n", "334 VXNlcm5hbWU6\r\n", "334 UGFzc3dvcmQ6\r\n",
};
constexpr std::uint64_t kMaxMessageSize = 4096;

// The sender's view of its messages: the data lines since "354", unstuffed and stored in text
// mode (each line followed by CR LF, and a bare LF inside a line made CR LF).
class SenderModel {
public:
    void Connected() { m_inData = false; }
    void Answered(std::string_view line, std::string_view reply)
    {
        line.remove_suffix(2);  // CR LF
        if (!m_inData) {
            m_inData = reply == "354 \r\n";
            m_body.clear();
            return;
        }
        if (line == ".") {
            m_inData = false;
            if (reply == "250 OK\r\n")
                m_acknowledged.push_back(m_body);
            return;
        }
        if (line.starts_with('.'))
            line.remove_prefix(1);
        char previous = '\0';
        for (const char c : line) {
            if (c == '\n' && previous != '\r')
                m_body += '\r';
            m_body += c;
            previous = c;
        }
        m_body += "\r\n";
    }
    const std::vector<std::string>& Acknowledged() const { return m_acknowledged; }
    void Clear() { m_acknowledged.clear(); }

private:
    bool m_inData = false;
    std::string m_body;
    std::vector<std::string> m_acknowledged;
};

struct World {
    World()
    {
        fuzzsupport::MakeDirectory(mail::kMailDir);
        fuzzsupport::MakeDirectory(mail::kHistoryDir);
        // A traditional DES hash costs microseconds: the fuzzer may log in as often as it likes.
        fuzzsupport::WriteWholeFile("Mailnook.passwd", std::string("sales:") + ::crypt("secret", "ab") + "\n");
        app.SetMainWindow(&window);
    }
    mail::SmtpOptions Options()
    {
        mail::SmtpOptions options;
        options.maxMessageSize = kMaxMessageSize;
        options.auth = mail::SmtpAuthMode::Check;
        options.passwords = &passwords;
        options.throttle = &throttle;
        return options;
    }
    fuzzsupport::ScratchTree tree;  // first: the working directory for everything below
    platform::Application app;
    testsupport::RecordingWindow window;
    mail::MailStore store;
    mail::PasswordStore passwords{tree.Root() + "/Mailnook.passwd"};
    // Wrong passwords are answered after no more than a turn of the loop. Its clock moves on by
    // the throttle's memory with each input, so that no input inherits an earlier one's failures.
    mail::LoginThrottle::Clock::time_point now;
    mail::LoginThrottle throttle{std::chrono::milliseconds(0), [this] { return now; }};
    // One object for every conversation of every input, as in the program.
    CSmtpSocket smtp{store, {}, Options()};
    fuzzsupport::ConversationPeer peer{smtp};
    SenderModel sender;
};

// A line's answer: nothing (a data line) or exactly one of the receiver's replies.
void CheckAnswer(std::string_view sent)
{
    if (sent.empty())
        return;
    for (const std::string_view reply : kReplies)
        if (sent == reply)
            return;
    FUZZ_CHECK(false, "a line gets at most one reply, and only one of the receiver's");
}

bool IsUpperHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// What follows the stem, "SMP" and 1-4 upper-case hex digits without a leading zero.
std::optional<std::string_view> AfterStem(std::string_view name)
{
    if (!name.starts_with("SMP"))
        return std::nullopt;
    name.remove_prefix(3);
    std::size_t digits = 0;
    while (digits < name.size() && IsUpperHexDigit(name[digits]))
        ++digits;
    if (digits < 1 || digits > 4 || name.front() == '0')
        return std::nullopt;
    return name.substr(digits);
}

bool IsSpoolName(std::string_view name)
{
    return AfterStem(name) == ".TMP";
}

// The stem, then nothing, ".TMP", or "." and a plain recipient that does not end in a dot or a space.
bool IsMessageName(std::string_view fileName)
{
    const auto rest = AfterStem(fileName);
    if (!rest)
        return false;
    const std::string_view name = *rest;
    if (name.empty() || name == ".TMP")
        return true;
    if (name.front() != '.')
        return false;
    const std::string_view recipient = name.substr(1);
    return !recipient.empty() && mail::IsPlainName(recipient) && recipient.back() != '.' && recipient.back() != ' ';
}

// A hang-up in data mode drops the message; the store itself never fails on a healthy disk, so
// every accepted message is saved.
void CheckErrors(const World& world)
{
    for (const testsupport::Notice& notice : world.window.Of(WM_CONV_ERROR))
        FUZZ_CHECK(notice.text == "Scratch file deleted", "the store works on a healthy disk");
}

void CheckTree(const World& world, const std::vector<std::string>& acknowledged)
{
    std::vector<std::string> saved;
    for (const std::string& entry : world.tree.Entries()) {
        if (entry == "Mail/" || entry == "History/" || entry == "Mailnook.passwd")
            continue;
        FUZZ_CHECK(entry.starts_with("Mail/"), "nothing is made outside Mail");
        const std::string name = entry.substr(5);
        FUZZ_CHECK(IsMessageName(name), "every file in Mail has a message or spool name");
        if (!IsSpoolName(name)) {
            const std::string text = fuzzsupport::ReadWholeFile(entry);
            FUZZ_CHECK(text.empty() || text.ends_with("\r\n"), "a saved message holds whole lines");
            saved.push_back(text);
        }
    }
    for (const std::string& message : acknowledged)
        FUZZ_CHECK(std::find(saved.begin(), saved.end(), message) != saved.end(), "an acknowledged message is saved as sent");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static World world;
    world.now += mail::LoginThrottle::kMemory;
    const fuzzsupport::Script script = fuzzsupport::SplitLines({reinterpret_cast<const char*>(data), size});

    const auto connect = [&] {
        FUZZ_CHECK(world.peer.Connect() == kGreeting, "a conversation starts with the greeting");
        world.sender.Connected();
    };
    connect();
    for (const std::string_view line : script.lines) {
        if (line == fuzzsupport::kUrgentLine) {
            world.peer.SendNextUrgent();
            continue;
        }
        if (line == fuzzsupport::kReconnectLine)
            world.peer.Hangup();
        if (!world.peer.IsConnected()) {
            connect();
            if (line == fuzzsupport::kReconnectLine)
                continue;
        }
        const std::string reply = world.peer.Send(line);
        CheckAnswer(reply);
        world.sender.Answered(line, reply);
    }
    if (!script.rest.empty() && world.peer.IsConnected())
        FUZZ_CHECK(world.peer.Send(script.rest).empty(), "an unfinished line gets no reply");
    world.peer.Hangup();
    CheckErrors(world);
    CheckTree(world, world.sender.Acknowledged());

    world.tree.Empty(mail::kMailDir);
    world.store.Reset();
    world.window.Clear();
    world.sender.Clear();
    return 0;
}
