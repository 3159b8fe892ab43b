// POP3 conversations from fuzzer lines against a small fixture store: every reply is a status
// line, every multi-line reply is terminated and dot-stuffed, a message is sent as stored, and
// the only change to the tree is messages moved from `Mail` to `History`.
#include <algorithm>
#include <crypt.h>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "fuzz/support/ConversationPeer.h"
#include "fuzz/support/FuzzCheck.h"
#include "fuzz/support/ReadBack.h"
#include "fuzz/support/ScratchTree.h"
#include "mail/MailStore.h"
#include "mail/Pop3Socket.h"
#include "platform/Window.h"
#include "support/RecordingWindow.h"

namespace {

struct FixtureMessage {
    const char* name;
    const char* text;
};

// Listed oldest first. Every user has a password whose traditional DES hash costs microseconds,
// so the fuzzer can log in as often as it likes (the seeds hold the passwords).
const FixtureMessage kMessages[] = {
    {"SMP1.alice", "Subject: one\r\n\r\nbody\r\n"},
    {"SMP2.Alice", "Subject: dots\r\n\r\n.\r\n..\r\n.x\r\nend\r\n"},
    {"SMP3.bob", "Subject: for bob\r\n\r\nhello bob\r\n"},
    {"SMP4", "Subject: nobody\r\n\r\nno recipient\r\n"},
    {"SMP5.x y.alice", "H: 1\r\nH: 2\r\n\r\nb1\r\nb2\r\nb3\r\n"},
    {"SMP6.alice", "no line end at the end"},
    {"SMP7.alice", "Subject: bare\r\n\r\na\nb\r\n.\n..\r\n"},
    {"SMP8.alice", ""},
    {"SMP9.TMP", "a spool file being written\r\n"},
};
constexpr const char* kDirectoryInMail = "SMPA.alice";  // a directory, never a message

const std::pair<const char*, const char*> kUsers[] = {
    {"alice", "secret"}, {"PostMaster", "admin"}, {"", "blank"}, {"bob", "hunter2"},
};

struct World {
    World()
    {
        fuzzsupport::MakeDirectory(mail::kMailDir);
        fuzzsupport::MakeDirectory(mail::kHistoryDir);
        fuzzsupport::MakeDirectory(std::string(mail::kMailDir) + "/" + kDirectoryInMail);
        std::time_t when = 1'000'000'000;
        for (const FixtureMessage& message : kMessages) {
            const std::string path = mail::MailStore::MessagePath(message.name);
            fuzzsupport::WriteWholeFile(path, message.text);
            const timespec times[2] = {{when, 0}, {when, 0}};
            FUZZ_CHECK(::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0, "fixture times can be set");
            ++when;
        }
        fuzzsupport::MakeDirectory("config");
        fuzzsupport::MakeDirectory("config/Quillmoor");
        std::string passwords = "# a comment, and a line that is no entry\nnot an entry\n";
        for (const auto& [user, password] : kUsers)
            passwords += std::string(user) + ":" + ::crypt(password, "ab") + "\n";
        fuzzsupport::WriteWholeFile("config/Quillmoor/Mailnook.passwd", passwords);
        fixture = tree.Entries();
        app.SetMainWindow(&window);
    }
    fuzzsupport::ScratchTree tree;  // first: the working directory for everything below
    std::vector<std::string> fixture;
    platform::Application app;
    testsupport::RecordingWindow window;
    mail::MailStore store;
    mail::PasswordStore passwords{tree.Root() + "/config/Quillmoor/Mailnook.passwd"};
    // Wrong passwords are answered after no more than a turn of the loop. Its clock moves on by
    // the throttle's memory with each input, so that no input inherits an earlier one's failures.
    mail::LoginThrottle::Clock::time_point now;
    mail::LoginThrottle throttle{std::chrono::milliseconds(0), [this] { return now; }};
    // One object for every conversation of every input, as in the program.
    CPop3Socket pop3{store, passwords, throttle};
    fuzzsupport::ConversationPeer peer{pop3};
};

// What a client knows of the command it sent: what follows a positive answer.
enum class Body { None, Capabilities, Sizes, UniqueIds, WholeMessage, MessageStart };

Body BodyFor(std::string_view line)
{
    line.remove_suffix(2);  // CR LF
    std::string word(line.substr(0, 4));
    for (char& c : word)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::size_t argumentStart = word == "TOP " ? 4 : 5;
    std::string_view argument = line.size() > argumentStart ? line.substr(argumentStart) : std::string_view();
    while (!argument.empty() && std::isspace(static_cast<unsigned char>(argument.front())))
        argument.remove_prefix(1);
    if (word == "CAPA")
        return Body::Capabilities;
    if (word == "LIST" && argument.empty())
        return Body::Sizes;
    if (word == "UIDL" && argument.empty())
        return Body::UniqueIds;
    if (word == "RETR")
        return Body::WholeMessage;
    if (word == "TOP ")
        return Body::MessageStart;
    return Body::None;
}

bool IsNumber(std::string_view text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

bool IsFixtureSize(std::string_view text)
{
    for (const FixtureMessage& message : kMessages)
        if (text == std::to_string(std::string_view(message.text).size()))
            return true;
    return false;
}

// A line of a listing: "<message number> <size>" or "<message number> <unique-id>".
bool IsListingLine(std::string_view line, Body body)
{
    line.remove_suffix(2);
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos || !IsNumber(line.substr(0, space)))
        return false;
    const std::string_view value = line.substr(space + 1);
    if (body == Body::Sizes)
        return IsFixtureSize(value);
    return !value.empty() && value.size() <= 70 &&
           std::all_of(value.begin(), value.end(), [](char c) { return c >= 0x21 && c <= 0x7E; });
}

bool MatchesAStoredMessage(std::string_view received, bool whole)
{
    for (const FixtureMessage& message : kMessages)
        if (fuzzsupport::IsSentFormOf(received, message.text, whole))
            return true;
    return false;
}

// Checks the answer to `line` at the start of `sent`; returns what follows it.
std::string_view CheckAnswer(std::string_view line, std::string_view sent)
{
    const std::size_t statusEnd = sent.find("\r\n");
    FUZZ_CHECK(statusEnd != std::string_view::npos, "every line gets a status line ending in CR LF");
    const std::string_view status = sent.substr(0, statusEnd);
    FUZZ_CHECK(status.find('\n') == std::string_view::npos, "a status line is one line");
    const bool ok = status == "+OK" || status.starts_with("+OK ");
    FUZZ_CHECK(ok || status == "-ERR" || status.starts_with("-ERR "), "a status line starts with +OK or -ERR");
    sent.remove_prefix(statusEnd + 2);

    const Body body = BodyFor(line);
    if (!ok || body == Body::None)
        return sent;
    // The terminating line ".\r\n" starts a line; every other line that starts with a dot
    // carries a second one.
    std::size_t at = 0;
    for (;;) {
        const std::size_t lineEnd = sent.find('\n', at);
        FUZZ_CHECK(lineEnd != std::string_view::npos, "a multi-line reply is terminated");
        const std::string_view replyLine = sent.substr(at, lineEnd + 1 - at);
        if (replyLine == ".\r\n")
            break;
        FUZZ_CHECK(!replyLine.starts_with(".") || replyLine.starts_with(".."), "lines that start with a dot are stuffed");
        if (body == Body::Sizes || body == Body::UniqueIds)
            FUZZ_CHECK(IsListingLine(replyLine, body), "a listing gives each message's number and its size or unique-id");
        at = lineEnd + 1;
    }
    FUZZ_CHECK(at == 0 || sent.substr(at - 2, 2) == "\r\n", "a strict client sees CR LF . CR LF");
    if (body == Body::WholeMessage || body == Body::MessageStart)
        FUZZ_CHECK(MatchesAStoredMessage(fuzzsupport::Unstuff(sent.substr(0, at)), body == Body::WholeMessage),
                   "a message is sent as stored");
    return sent.substr(at + 3);
}

// Each line gets one answer, in order; lines after the end of the conversation get none.
void CheckAnswers(const std::vector<std::string_view>& lines, std::string_view sent, bool connected)
{
    for (const std::string_view line : lines) {
        if (sent.empty() && !connected)
            return;
        sent = CheckAnswer(line, sent);
    }
    FUZZ_CHECK(sent.empty(), "nothing follows the last answer");
}

// Deleted messages sit in `History`; nothing else may have changed. They are put back for the
// next input.
void CheckAndRestoreTree(World& world)
{
    std::vector<std::string> entries = world.tree.Entries();
    for (std::string& entry : entries) {
        if (!entry.starts_with("History/") || entry == "History/")
            continue;
        std::string restored = "Mail/" + entry.substr(8);
        FUZZ_CHECK(::rename(entry.c_str(), restored.c_str()) == 0, "an archived message can be put back");
        entry = std::move(restored);
    }
    std::sort(entries.begin(), entries.end());
    FUZZ_CHECK(entries == world.fixture, "only messages move, and only from Mail to History");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static World world;
    world.now += mail::LoginThrottle::kMemory;
    const fuzzsupport::Script script = fuzzsupport::SplitLines({reinterpret_cast<const char*>(data), size});

    FUZZ_CHECK(world.peer.Connect() == "+OK\r\n", "a conversation starts with +OK");
    const std::vector<std::string_view>& lines = script.lines;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (line == fuzzsupport::kUrgentLine) {
            world.peer.SendNextUrgent();
            continue;
        }
        if (line == fuzzsupport::kReconnectLine)
            world.peer.Hangup();
        if (!world.peer.IsConnected()) {
            FUZZ_CHECK(world.peer.Connect() == "+OK\r\n", "a conversation starts with +OK");
            if (line == fuzzsupport::kReconnectLine)
                continue;
        }
        if (line != fuzzsupport::kBurstLine) {
            const std::string sent = world.peer.Send(line);
            CheckAnswers({line}, sent, world.peer.IsConnected());
            continue;
        }
        // The lines are views into the one input, so those of a burst are one piece of it.
        const std::size_t first = i + 1;
        std::size_t end = first;
        while (end < lines.size() && lines[end] != fuzzsupport::kBurstLine)
            ++end;
        i = end;
        if (first == end)
            continue;
        const char* const from = lines[first].data();
        const std::string sent = world.peer.Send(std::string_view(from, lines[end - 1].data() + lines[end - 1].size() - from));
        CheckAnswers({lines.begin() + first, lines.begin() + end}, sent, world.peer.IsConnected());
    }
    if (!script.rest.empty() && world.peer.IsConnected())
        FUZZ_CHECK(world.peer.Send(script.rest).empty(), "an unfinished line gets no reply");
    world.peer.Hangup();
    CheckAndRestoreTree(world);
    world.window.Clear();
    return 0;
}
