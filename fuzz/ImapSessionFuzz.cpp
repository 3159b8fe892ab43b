// IMAP conversations from fuzzer input, played by a client that waits for each answer, against
// an imap::Session over a small fixture store. Checked: every response is untagged, a
// continuation or the completion of the command in flight, and each command gets exactly one
// completion (unless the conversation ends with BYE); message numbers stay within what EXISTS and
// EXPUNGE told; no EXPUNGE while a FETCH, STORE or SEARCH runs; a section is sent from within its
// file; what one step says is bounded; a command that writes nothing of the store leaves the
// message files as they were.
//
// The input is a series of commands, one a line. The harness writes each command's tag itself.
// Between a \x01 (synchronizing) or \x02 (non-synchronizing) and the next \x01 or \x02 is a
// literal of any bytes, line ends included; the harness announces it with its size. A line
// that starts with "!" is a change from elsewhere, made in the middle of the next command:
// "!deliver" (a new message in Mail), "!dele" (a POP3 DELE of the oldest), "!expunge" and "!flag"
// (another session's EXPUNGE of its first message, and STORE of a keyword on all).
#include <algorithm>
#include <crypt.h>
#include <cstddef>
#include <cstdint>
#include <cctype>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "fuzz/support/FuzzCheck.h"
#include "fuzz/support/ScratchTree.h"
#include "imap/Mailboxes.h"
#include "imap/Session.h"
#include "mail/MailStore.h"
#include "mail/PasswordStore.h"

namespace {

struct FixtureMessage {
    const char* path;
    const char* text;
};

// Oldest first.
const FixtureMessage kMessages[] = {
    {"Mail/SMP1.alice", "From: Bob <bob@example.org>\r\nTo: alice@example.org\r\nSubject: one\r\n"
                        "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\n\r\nbody one\r\n"},
    {"Mail/SMP2.alice", "Subject: =?UTF-8?B?w6TDtsO8?=\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
                        "pre\r\n--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\npart one\r\n"
                        "--b\r\nContent-Type: message/rfc822\r\n\r\nSubject: inner\r\n\r\ninner body\r\n"
                        "--b--\r\npost\r\n"},
    {"Mail/SMP3.Alice", "no header, no line end"},
    {"Mail/SMP4.alice", ""},
    {"Mail/SMP5.bob", "Subject: for bob\r\n\r\nhello bob\r\n"},
    {"Mail/SMP6.TMP", "a spool file being written\r\n"},
    {"History/SMP7.alice", "Subject: old\r\n\r\narchived\r\n"},
};

const std::pair<const char*, const char*> kUsers[] = {{"alice", "secret"}, {"bob", "hunter2"}};

imap::SessionConfig Config()
{
    imap::SessionConfig config;
    config.tlsOffered = true;
    config.messagesPerStep = 2;
    config.bytesPerStep = 256;
    config.limits.maxLine = 4096;
    config.limits.maxLiteral = 16 * 1024;
    config.limits.maxCommand = 32 * 1024;
    config.limits.maxDepth = 8;
    return config;
}

// What one step may say, literals sent from files aside: two messages of under 1 KiB, each
// with the items of one line of at most 4 KiB, stay far below it.
constexpr std::size_t kStepOutputBound = 1 << 20;
constexpr int kMaxSteps = 100'000;

class Sink : public imap::OutputSink {
public:
    void Send(std::string_view text) override
    {
        out += text;
        said += text.size();
    }
    void SendSection(const std::string& path, const imap::SectionBytes& bytes) override
    {
        const std::string file = fuzzsupport::ReadWholeFile(path);
        for (const imap::SectionBytes::Piece& piece : bytes.Pieces()) {
            if (const auto* range = std::get_if<imap::ByteRange>(&piece)) {
                FUZZ_CHECK(range->offset <= file.size() && range->length <= file.size() - range->offset,
                           "a section lies within its file");
                out.append(file, range->offset, range->length);
            } else {
                out += std::get<std::string>(piece);
            }
        }
    }
    void StartTls() override { tlsAsked = true; }
    void Close() override { closed = true; }
    void ResumeAfter(std::chrono::milliseconds) override { resumeAsked = true; }

    std::string out;
    std::size_t said = 0;
    bool tlsAsked = false;
    bool closed = false;
    bool resumeAsked = false;
};

class OpenGate : public imap::LoginGate {
public:
    std::chrono::milliseconds WaitBeforeCheck(const std::string&) override { return {}; }
    Verdict Failed(const std::string&) override { return {std::chrono::milliseconds(0), ++failures % 4 == 0}; }
    void Succeeded(const std::string&) override {}
    int failures = 0;
};

struct Fixed {
    Fixed()
    {
        std::string text;
        for (const auto& [user, password] : kUsers)
            text += std::string(user) + ":" + ::crypt(password, "ab") + "\n";
        fuzzsupport::MakeDirectory("config");
        fuzzsupport::WriteWholeFile("config/passwd", text);
    }
    fuzzsupport::ScratchTree tree;  // first: the working directory for everything below
    mail::PasswordStore passwords{tree.Root() + "/config/passwd"};
    mail::MailStore store;
};

void PlantFixture(const fuzzsupport::ScratchTree& tree)
{
    for (const char* dir : {mail::kMailDir, mail::kHistoryDir, imap::kImapDir})
        if (::access(dir, F_OK) == 0) {
            tree.Empty(dir);
            FUZZ_CHECK(::rmdir(dir) == 0, "a fixture directory can be removed");
        }
    fuzzsupport::MakeDirectory(mail::kMailDir);
    fuzzsupport::MakeDirectory(mail::kHistoryDir);
    std::time_t when = 1'700'000'000;
    for (const FixtureMessage& message : kMessages) {
        fuzzsupport::WriteWholeFile(message.path, message.text);
        const timespec times[2] = {{when, 0}, {when, 0}};
        FUZZ_CHECK(::utimensat(AT_FDCWD, message.path, times, 0) == 0, "fixture times can be set");
        ++when;
    }
}

// The message files: Mail, History and the mailboxes of their own, without the UID lists and
// the account files.
std::map<std::string, std::string> MessageFiles(const fuzzsupport::ScratchTree& tree)
{
    std::map<std::string, std::string> files;
    for (const std::string& entry : tree.Entries()) {
        if (entry.ends_with('/') || entry.starts_with("config/"))
            continue;
        const std::string name = entry.substr(entry.rfind('/') + 1);
        if (entry.starts_with("Imap/") && (name.starts_with('.') || name == "account.state" || name.find(".uids") != std::string::npos))
            continue;
        files[entry] = fuzzsupport::ReadWholeFile(entry);
    }
    return files;
}

struct Segment {
    std::string text;
    bool literal = false;
    bool synchronizing = false;
};
using Line = std::vector<Segment>;

std::vector<Line> ReadScript(std::string_view input)
{
    std::vector<Line> lines(1, Line(1));
    bool inLiteral = false;
    for (const char c : input) {
        Line& line = lines.back();
        if (c == '\x01' || c == '\x02') {
            inLiteral = !inLiteral;
            line.push_back({{}, inLiteral, c == '\x01'});
        } else if (c == '\n' && !inLiteral) {
            lines.emplace_back(1);
        } else if (c != '\r' || inLiteral) {
            line.back().text += c;
        }
    }
    return lines;
}

std::string Upper(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// The command's name as the server reads it, with "UID" and the next word joined.
std::string NameOf(const Line& line)
{
    const std::string words = Upper(line.front().text);
    std::string name = words.substr(0, words.find(' '));
    if (name == "UID" && words.size() > 4)
        name += " " + words.substr(4, words.find(' ', 4) == std::string::npos ? std::string::npos : words.find(' ', 4) - 4);
    return name;
}

bool ChangesMessageFiles(const std::string& name)
{
    static const char* kWriters[] = {"APPEND", "COPY", "MOVE", "EXPUNGE", "CLOSE", "RENAME", "DELETE",
                                     "UID COPY", "UID MOVE", "UID EXPUNGE"};
    return std::ranges::find(kWriters, name) != std::end(kWriters);
}

class Client {
public:
    Client(Fixed& fixed, imap::Mailboxes& boxes)
        : m_fixed(fixed), m_boxes(boxes), m_session(boxes, fixed.passwords, m_gate, m_sink, Config())
    {
        m_session.Greet();
        Read(false);
        FUZZ_CHECK(m_untagged == 1, "a conversation starts with one greeting");
    }

    bool Closed() const { return m_sink.closed; }

    void Change(std::string_view what) { m_change = std::string(what); }

    void Command(const Line& line)
    {
        if (m_awaitingLine) {
            // IDLE's DONE or an AUTHENTICATE response: the line as it is.
            std::string raw;
            for (const Segment& segment : line)
                if (!segment.literal)
                    raw += segment.text;
            Run(raw + "\r\n");
            Settle();
            return;
        }
        m_name = NameOf(line);
        m_tag = "t" + std::to_string(++m_tags);
        m_done = false;
        m_expungeForbidden = m_name == "FETCH" || m_name == "STORE" || m_name == "SEARCH" || m_name == "UID FETCH" ||
                             m_name == "UID STORE" || m_name == "UID SEARCH";
        m_existsBefore = m_exists;
        if (m_name == "SELECT" || m_name == "EXAMINE")
            m_exists.reset();  // the new mailbox's EXISTS sets it
        const bool readOnly = !ChangesMessageFiles(m_name);
        const auto before = readOnly ? MessageFiles(m_fixed.tree) : std::map<std::string, std::string>{};
        m_changed = false;
        std::string wire = m_tag + " ";
        for (std::size_t i = 0; i < line.size(); ++i) {
            const Segment& segment = line[i];
            if (!segment.literal) {
                wire += segment.text;
                continue;
            }
            wire += "{" + std::to_string(segment.text.size()) + (segment.synchronizing ? "}\r\n" : "+}\r\n");
            m_continued = false;
            Run(wire);
            wire.clear();
            // Sent only when asked for (or for a non-synchronizing one, unless the line before
            // was refused already), as a client does.
            if (m_done || Closed() || (segment.synchronizing && !m_continued))
                break;
            wire = segment.text;
        }
        if (!m_done && !Closed()) {
            if (wire.ends_with('}'))
                wire += ' ';  // a literal is announced by the harness alone
            Run(wire + "\r\n");
        }
        Settle();
        if (readOnly && !m_changed)
            FUZZ_CHECK(MessageFiles(m_fixed.tree) == before, "a command that writes no message leaves the files as they were");
    }

private:
    // Feeds the bytes and steps the session until it waits for more.
    void Run(const std::string& bytes)
    {
        m_awaitingLine = false;  // whatever is sent answers a continuation
        m_session.Feed(bytes);
        int steps = 0;
        for (;; ++steps) {
            FUZZ_CHECK(steps < kMaxSteps, "a command ends in a bounded number of steps");
            const std::size_t said = m_sink.said;
            bool more = m_session.Step();
            FUZZ_CHECK(m_sink.said - said <= kStepOutputBound, "what one step says is bounded");
            if (!m_change.empty()) {
                MakeChange();
                more = true;
            }
            if (m_sink.resumeAsked) {
                m_sink.resumeAsked = false;
                m_session.Resume();
                more = true;
            }
            if (m_sink.tlsAsked) {
                m_sink.tlsAsked = false;
                m_session.TlsStarted();
                more = true;
            }
            Read(true);
            if (!more || Closed())
                break;
        }
    }

    void Settle()
    {
        FUZZ_CHECK(m_sink.out.empty(), "responses are whole when the session waits");
        FUZZ_CHECK(m_done || m_awaitingLine || Closed(), "a command is completed or waits for its continuation");
    }

    void MakeChange()
    {
        const std::string change = std::move(m_change);
        m_change.clear();
        m_changed = true;
        if (change == "deliver") {
            const std::string path = "Mail/SMP" + std::to_string(100 + m_delivered++) + ".alice";
            fuzzsupport::WriteWholeFile(path, "Subject: new\r\n\r\nnew\r\n");
        } else if (change == "dele") {
            const platform::Result<std::vector<std::string>> names = m_fixed.store.ListMessages("alice");
            FUZZ_CHECK(names, "the listing reads Mail");
            if (!names->empty())
                (void)m_fixed.store.Archive(names->front());
        } else if (change == "expunge" || change == "flag") {
            Sink sink;
            OpenGate gate;
            imap::Session other(m_boxes, m_fixed.passwords, gate, sink, Config());
            other.Feed(change == "expunge" ? "a LOGIN alice secret\r\nb SELECT INBOX\r\nc STORE 1 +FLAGS (\\Deleted)\r\nd EXPUNGE\r\n"
                                           : "a LOGIN alice secret\r\nb SELECT INBOX\r\nc STORE 1:* +FLAGS ($Other)\r\n");
            for (int i = 0; i < kMaxSteps && other.Step(); ++i) {
            }
            return;  // the session hears of its own accord, as sessions of one user do
        } else {
            return;
        }
        m_boxes.StoreChanged();
    }

    // Takes the whole responses off the output and checks them.
    void Read(bool inCommand)
    {
        std::string& out = m_sink.out;
        std::size_t at = 0;
        for (;;) {
            // A response is a line, with literals inside it announced by "{n}" at a line's end.
            std::size_t end = at;
            bool whole = false;
            for (;;) {
                const std::size_t lf = out.find("\r\n", end);
                if (lf == std::string::npos)
                    break;
                const std::size_t open = out.rfind('{', lf);
                if (lf > at && out[lf - 1] == '}' && open != std::string::npos && open >= end) {
                    const std::string size = out.substr(open + 1, lf - 1 - open - 1);
                    if (!size.empty() && size.find_first_not_of("0123456789") == std::string::npos) {
                        end = lf + 2 + std::stoull(size);
                        if (end > out.size())
                            break;
                        continue;
                    }
                }
                end = lf + 2;
                whole = true;
                break;
            }
            if (!whole)
                break;
            Check(std::string_view(out).substr(at, end - at), inCommand);
            at = end;
        }
        out.erase(0, at);
    }

    void Check(std::string_view response, bool inCommand)
    {
        if (response.starts_with("+ ")) {
            FUZZ_CHECK(inCommand && !m_done, "a continuation comes only within a command");
            m_continued = true;
            m_awaitingLine = true;
            return;
        }
        if (response.starts_with("* ")) {
            ++m_untagged;
            CheckNumbers(response.substr(2));
            return;
        }
        FUZZ_CHECK(inCommand && !m_done && response.starts_with(m_tag + " "),
                   "a tagged response completes the command in flight");
        const std::string_view status = response.substr(m_tag.size() + 1);
        FUZZ_CHECK(status.starts_with("OK ") || status.starts_with("NO ") || status.starts_with("BAD "),
                   "a completion is OK, NO or BAD");
        m_done = true;
        m_awaitingLine = false;
        // What a completion leaves selected: a command refused as BAD changes nothing.
        const bool selecting = m_name == "SELECT" || m_name == "EXAMINE";
        if (selecting && status.starts_with("BAD "))
            m_exists = m_existsBefore;
        else if (selecting && status.starts_with("NO "))
            m_exists.reset();
        else if ((m_name == "CLOSE" || m_name == "UNSELECT") && status.starts_with("OK "))
            m_exists.reset();
    }

    void CheckNumbers(std::string_view data)
    {
        const std::size_t space = data.find(' ');
        if (space == 0 || space == std::string_view::npos || !std::isdigit(static_cast<unsigned char>(data[0])))
            return;
        const std::uint64_t n = std::stoull(std::string(data.substr(0, space)));
        const std::string_view what = data.substr(space + 1);
        if (what.starts_with("EXISTS")) {
            FUZZ_CHECK(!m_exists || n >= *m_exists, "EXISTS never shrinks");
            m_exists = n;
        } else if (what.starts_with("EXPUNGE")) {
            FUZZ_CHECK(!m_expungeForbidden || m_done, "no EXPUNGE while a FETCH, STORE or SEARCH runs");
            FUZZ_CHECK(m_exists && n >= 1 && n <= *m_exists, "an EXPUNGE names a message there");
            --*m_exists;
        } else if (what.starts_with("FETCH")) {
            FUZZ_CHECK(m_exists && n >= 1 && n <= *m_exists, "a FETCH names a message there");
        }
    }

    Fixed& m_fixed;
    imap::Mailboxes& m_boxes;
    Sink m_sink;
    OpenGate m_gate;
    imap::Session m_session;
    std::string m_tag;
    std::string m_name;
    int m_tags = 0;
    int m_untagged = 0;
    int m_delivered = 0;
    bool m_done = true;
    bool m_continued = false;
    bool m_awaitingLine = false;
    bool m_expungeForbidden = false;
    bool m_changed = false;
    std::optional<std::uint64_t> m_exists;  // messages in the selected mailbox, as told
    std::optional<std::uint64_t> m_existsBefore;
    std::string m_change;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Fixed fixed;
    PlantFixture(fixed.tree);
    imap::Mailboxes boxes(fixed.store);
    Client client(fixed, boxes);
    for (const Line& line : ReadScript({reinterpret_cast<const char*>(data), size})) {
        if (client.Closed())
            break;
        if (line.size() == 1 && line.front().text.starts_with('!'))
            client.Change(std::string_view(line.front().text).substr(1));
        else
            client.Command(line);
    }
    return 0;
}
