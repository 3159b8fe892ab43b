// SMTP conversations over loopback against the receiver, and what they leave in `Mail`.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <sys/resource.h>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "mail/PlainName.h"
#include "mail/ServiceFixture.h"
#include "mail/SmtpSocket.h"
#include "net/ConvEvents.h"
#include "platform/FileSystem.h"
#include "support/SocketPairPeer.h"

using prototest::Peer;
using storetest::Exists;
using storetest::ReadFile;
using testsupport::Notice;

namespace {

// Holds SMTP conversations with a receiver and checks them from three sides: the replies the
// client reads, the notices the harness window collects, and the files left in Mail. The fixture
// starts one receiver on loopback, and its helpers deliver messages and compare listings of Mail
// from before and after. Guard objects make writes or syncs fail while they live, so that the
// tests can follow a message through a failure and then show that the same conversation still
// works.
const std::string kGreeting = "220 Quillmoor SMTP Server ready\r\n";
const std::string kOk = "250 OK\r\n";
const std::string kStartData = "354 \r\n";
// Answers a DATA that finds no Mail directory, and the final "." of a message that could not be
// written or synced.
const std::string kNotNow = "451 \r\n";
// Answers both an unknown command and a RCPT whose address is not accepted.
const std::string kPardon = "500 Pardon?\r\n";

// Turns the write fault seam on for the lifetime of the object.
class DiskFull {
public:
    // The hook reports a fault for each write it is asked about. Setting it returns the hook that
    // was there before, which the destructor puts back.
    DiskFull() : m_previous(platform::SetWriteFaultHook([] { return true; })) {}
    ~DiskFull() { platform::SetWriteFaultHook(m_previous); }
    // A copy would put the previous hook back when the first of the two ended, while the other
    // still counted on the fault.
    DiskFull(const DiskFull&) = delete;
    DiskFull& operator=(const DiskFull&) = delete;

private:
    platform::WriteFaultHook m_previous;
};

// A real write(2) failure, reached without root or a full disk: a file size limit makes every
// write past it fail with EFBIG (SIGXFSZ is ignored meanwhile, as it would otherwise end us).
class FileSizeLimit {
public:
    // The signal is ignored before the limit is set; the other way round, a write between the two
    // steps could end the process.
    explicit FileSizeLimit(rlim_t bytes)
    {
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_previous);
        // Lowers just the soft limit and keeps the hard one, because an unprivileged process could
        // not raise a lowered hard limit again.
        const rlimit limit{bytes, m_previous.rlim_max};
        m_set = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    // Undoes the steps in reverse: the limit goes back while SIGXFSZ is still ignored, and the old
    // handler returns after it.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_previousHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    // A constructor cannot return a failure, so the test asks here. Without the limit the writes
    // would succeed and the test would fail for a misleading reason.
    bool IsSet() const { return m_set; }

private:
    rlimit m_previous{};
    void (*m_previousHandler)(int) = nullptr;
    bool m_set = false;
};

// Makes the syncs of one kind fail for the lifetime of the object.
class FailingSyncs {
public:
    // The hook keeps its own copy of the chosen kind and compares each sync with it, so syncs of
    // the other kind go through. That lets a test fail the spool file's sync and the directory's
    // sync separately.
    explicit FailingSyncs(platform::SyncTarget failing)
        : m_previous(platform::SetSyncFaultHook([failing](platform::SyncTarget target) { return target == failing; }))
    {
    }
    // Puts back the hook that was set before, so later tests sync normally again.
    ~FailingSyncs() { platform::SetSyncFaultHook(m_previous); }
    FailingSyncs(const FailingSyncs&) = delete;
    FailingSyncs& operator=(const FailingSyncs&) = delete;

private:
    platform::SyncFaultHook m_previous;
};

// One receiver per test, with Mail and the history directory in place. The store it uses belongs
// to the base class and is therefore destroyed after the listener declared here.
class SmtpTest : public prototest::ServiceTest {
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        MakeDirectory(mail::kMailDir);
        MakeDirectory(mail::kHistoryDir);
        // The receiver gets no options here. This one conversation object serves a test's
        // connections one after another, so anything a connection left behind in it would show in
        // the next.
        m_port = Start(m_listener, kSmtpPort, new CSmtpSocket(store));
    }

    // A connected sender that has had its greeting.
    void Connect(Peer& peer)
    {
        ASSERT_TRUE(peer.Connect(m_port));
        // Takes the greeting, so that from here on each Ask reads the reply to its own line.
        ASSERT_EQ(peer.NextLine(), kGreeting);
    }

    // Sends DATA, the lines and the final "."; true when DATA and "." were both answered as
    // a stored message is.
    static bool Deliver(Peer& peer, const std::vector<std::string>& lines)
    {
        // Stops before sending the lines when DATA is refused, since the receiver would take them
        // for commands and answer each one.
        if (peer.Ask("DATA") != kStartData)
            return false;
        // The lines go out exactly as given: no dot is added, so a caller has to double a leading
        // dot itself, and a lone "." among them would end the message early.
        std::string bytes;
        for (const std::string& line : lines)
            bytes += line + "\r\n";
        EXPECT_TRUE(peer.Send(bytes + ".\r\n"));
        // Reads one reply for the whole message. Had a data line been answered, that answer would
        // be read here instead.
        return peer.NextLine() == kOk;
    }

    // The files of `Mail` that are not in `before`.
    static std::vector<std::string> NewFiles(const std::vector<std::string>& before)
    {
        // Keeps the sorted order of FilesIn. With an empty `before` it returns every file in Mail,
        // a spool file included.
        std::vector<std::string> added;
        for (const std::string& name : FilesIn(mail::kMailDir))
            if (std::find(before.begin(), before.end(), name) == before.end())
                added.push_back(name);
        return added;
    }

    // The recipient part of each message name (behind the first dot; "" for a name without one).
    static std::set<std::string> Recipients(const std::vector<std::string>& names)
    {
        // A set, so equal recipients of several files merge and the number of files is lost; tests
        // that care check the count separately.
        std::set<std::string> recipients;
        for (const std::string& name : names) {
            // Splits at the first dot because a recipient may contain dots itself:
            // "SMP1A.joe.smith" gives "joe.smith", and "SMP1A" gives "".
            const std::size_t dot = name.find('.');
            recipients.insert(dot == std::string::npos ? "" : name.substr(dot + 1));
        }
        return recipients;
    }

    static std::string MailPath(const std::string& name) { return std::string(mail::kMailDir) + "/" + name; }

    CListenSocket m_listener;
    std::uint16_t m_port = 0;
};

TEST_F(SmtpTest, TypicalConversationReportsEachStepAndStoresTheUnstuffedLines)
{
    Peer peer(harness);
    Connect(peer);
    EXPECT_EQ(peer.Ask("HELO client.example"), kOk);
    EXPECT_EQ(peer.Ask("MAIL FROM:<someone@client.example>"), kOk);
    EXPECT_EQ(peer.Ask("RCPT TO:<sales@example.com>"), kOk);
    EXPECT_EQ(peer.Ask("DATA"), kStartData);
    // Sent without reading, because lines of a message get no reply; the Ask for "." below reads
    // the next one.
    peer.SendLine("Subject: hello");
    peer.SendLine("..and more");
    EXPECT_EQ(peer.Ask("."), kOk);
    EXPECT_EQ(peer.Ask("QUIT"), "221 Closing\r\n");
    EXPECT_TRUE(peer.ClosedWithNothingMore());

    // The full sequence in order. The greeting is reported as sent before the connection is
    // reported. Data lines are reported as they arrived, so "..and more" keeps both dots here
    // while the stored file has one.
    const std::vector<Notice> expected = {
        {WM_CONV_SENT, kSmtpPort, kGreeting},
        {WM_CONV_CONNECTED, kSmtpPort, "127.0.0.1"},
        {WM_CONV_RECEIVED, kSmtpPort, "HELO client.example"},
        {WM_CONV_SENT, kSmtpPort, kOk},
        {WM_CONV_RECEIVED, kSmtpPort, "MAIL FROM:<someone@client.example>"},
        {WM_CONV_SENT, kSmtpPort, kOk},
        {WM_CONV_RECEIVED, kSmtpPort, "RCPT TO:<sales@example.com>"},
        {WM_CONV_SENT, kSmtpPort, kOk},
        {WM_CONV_RECEIVED, kSmtpPort, "DATA"},
        {WM_CONV_SENT, kSmtpPort, kStartData},
        {WM_CONV_RECEIVED, kSmtpPort, "Subject: hello"},
        {WM_CONV_RECEIVED, kSmtpPort, "..and more"},
        {WM_CONV_RECEIVED, kSmtpPort, "."},
        {WM_CONV_SENT, kSmtpPort, kOk},
        {WM_CONV_RECEIVED, kSmtpPort, "QUIT"},
        {WM_CONV_SENT, kSmtpPort, "221 Closing\r\n"},
        {WM_CONV_TRACE, kSmtpPort, "Closing"},
        {WM_CONV_DISCONNECTED, kSmtpPort, ""},
    };
    // Compared after the client has seen the close, so that the notices of the disconnect are
    // included.
    EXPECT_EQ(harness.window.Notices(), expected);

    const std::vector<std::string> files = FilesIn(mail::kMailDir);
    ASSERT_EQ(files.size(), 1u);
    // The name is "SMP", one to four hexadecimal digits and the recipient; the domain of the
    // address does not appear in it.
    EXPECT_TRUE(std::regex_match(files[0], std::regex("SMP[0-9A-F]{1,4}\\.sales"))) << files[0];
    EXPECT_EQ(ReadFile(MailPath(files[0])), "Subject: hello\r\n.and more\r\n");
}

TEST_F(SmtpTest, DataLinesAreStoredLessOneLeadingDotWithEveryLineEndAsCrLf)
{
    struct Row {
        const char* name;
        std::vector<std::string> lines;
        std::string stored;
    };
    // Each row gives the lines as sent and the file they must produce. For "\nx\n" the CR LF added
    // on sending makes three line ends, so the file holds an empty line, "x" and another empty
    // line. The row with a zero byte states its lengths, 3 and 5, because a plain literal would
    // stop at the zero.
    const std::vector<Row> rows = {
        {"no lines", {}, ""},
        {"two dots", {".."}, ".\r\n"},
        {"three dots", {"..."}, "..\r\n"},
        {"dot and text", {".text"}, "text\r\n"},
        {"dot and space is no end", {". "}, " \r\n"},
        {"space and dot", {" ."}, " .\r\n"},
        {"empty line", {""}, "\r\n"},
        {"plain lines", {"a", "b"}, "a\r\nb\r\n"},
        {"command words are data", {"QUIT", "RSET", "DATA", "HELO x"}, "QUIT\r\nRSET\r\nDATA\r\nHELO x\r\n"},
        {"lone LF inside a line", {"a\nb"}, "a\r\nb\r\n"},
        {"lone LF at either end", {"\nx\n"}, "\r\nx\r\n\r\n"},
        {"lone CR unchanged", {"a\rb", "c\r"}, "a\rb\r\nc\r\r\n"},
        {"zero byte kept", {std::string("a\0b", 3)}, std::string("a\0b\r\n", 5)},
    };
    // One connection carries all rows, so a message that left something behind would spoil the row
    // after it.
    Peer peer(harness);
    Connect(peer);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        // A recipient of its own for each row ties the new file to the message just sent.
        const std::string recipient = "row" + std::to_string(i);
        const auto before = FilesIn(mail::kMailDir);
        ASSERT_EQ(peer.Ask("RCPT TO:<" + recipient + "@example.com>"), kOk);
        // Any reply to a data line would arrive ahead of the one for ".".
        ASSERT_TRUE(Deliver(peer, row.lines));
        const auto added = NewFiles(before);
        ASSERT_EQ(added.size(), 1u);
        EXPECT_EQ(Recipients(added), std::set<std::string>{recipient});
        EXPECT_EQ(ReadFile(MailPath(added[0])), row.stored);
    }
}

TEST_F(SmtpTest, DataWhileMailIsMissingIsRefusedAndWorksOnceItExists)
{
    // Works because nothing has been stored yet: rmdir removes empty directories only.
    ASSERT_EQ(::rmdir(mail::kMailDir), 0);
    Peer peer(harness);
    Connect(peer);
    // Drops the notices of connecting, leaving those of the refused DATA to compare.
    harness.window.Clear();
    EXPECT_EQ(peer.Ask("DATA"), kNotNow);
    // The error is reported before the reply goes out, and its reason ends with the system's text
    // for the missing directory.
    const std::vector<Notice> refused = {
        {WM_CONV_RECEIVED, kSmtpPort, "DATA"},
        {WM_CONV_ERROR, kSmtpPort, "Failed to open file: cannot open Mail: " + std::string(std::strerror(ENOENT))},
        {WM_CONV_SENT, kSmtpPort, kNotNow},
    };
    EXPECT_EQ(harness.window.Notices(), refused);
    // Still in command mode: a line that would be data gets a command reply.
    EXPECT_EQ(peer.Ask("NOOP"), kOk);

    // The connection stays open, so the next DATA has to look for the directory again rather than
    // remember the failure.
    MakeDirectory(mail::kMailDir);
    ASSERT_EQ(peer.Ask("RCPT TO:<sales@x>"), kOk);
    ASSERT_TRUE(Deliver(peer, {"now"}));
    const auto files = FilesIn(mail::kMailDir);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(Recipients(files), std::set<std::string>{"sales"});
    EXPECT_EQ(ReadFile(MailPath(files[0])), "now\r\n");
}

TEST_F(SmtpTest, SenderClosingDiscardsOnlyAnUnfinishedMessage)
{
    struct Row {
        const char* name;
        bool finished;  // the sender closes after "." rather than in the middle of the message
    };
    for (const Row row : {Row{"closes in data mode", false}, Row{"closes after the message", true}}) {
        SCOPED_TRACE(row.name);
        // Clears what the row before stored, so that the check at the end sees files of this row
        // alone.
        for (const std::string& name : FilesIn(mail::kMailDir))
            ::unlink(MailPath(name).c_str());
        Peer peer(harness);
        Connect(peer);
        ASSERT_EQ(peer.Ask("RCPT TO:<sales@x>"), kOk);
        ASSERT_EQ(peer.Ask("DATA"), kStartData);
        peer.SendLine("partial");
        if (row.finished)
            ASSERT_EQ(peer.Ask("."), kOk);
        else
            // The line has reached the receiver once the spool file holds the message.
            ASSERT_TRUE(harness.RunUntil([&] { return harness.window.Has({WM_CONV_RECEIVED, kSmtpPort, "partial"}); }));
        // Cleared after the line has been seen to arrive, so just the notices caused by closing
        // remain.
        harness.window.Clear();
        peer.Close();
        // Waits until the receiver has dealt with the close; files and notices are settled only
        // then.
        ASSERT_TRUE(IsIdle(m_listener));

        // The disconnect is reported first and the discarded scratch file after it. A finished
        // message adds no second notice.
        std::vector<Notice> expected = {{WM_CONV_DISCONNECTED, kSmtpPort, ""}};
        if (!row.finished)
            expected.push_back({WM_CONV_ERROR, kSmtpPort, "Scratch file deleted"});
        EXPECT_EQ(harness.window.Notices(), expected);
        const auto files = FilesIn(mail::kMailDir);
        // The empty set means no file whatsoever: even a forgotten spool file would appear, with
        // its extension taken for a recipient.
        EXPECT_EQ(Recipients(files), row.finished ? std::set<std::string>{"sales"} : std::set<std::string>{});
    }
}

TEST_F(SmtpTest, EachDistinctRecipientGetsItsOwnCopyOfTheMessage)
{
    Peer peer(harness);
    Connect(peer);
    EXPECT_EQ(peer.Ask("RCPT TO:<sales@x>"), kOk);
    EXPECT_EQ(peer.Ask("RCPT TO:<joe.smith@y>"), kOk);
    // Differs from the first recipient in case and domain, and neither makes it a new one. The
    // spelling given first, "sales", is the one used in the file name.
    EXPECT_EQ(peer.Ask("RCPT TO:<SALES@z>"), kOk) << "a repeated recipient is accepted, and stored once";
    ASSERT_TRUE(Deliver(peer, {"Subject: to both", ".dot"}));

    const auto files = FilesIn(mail::kMailDir);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(Recipients(files), (std::set<std::string>{"sales", "joe.smith"}));
    // The part before the first dot is the spool number, which the copies of one message share.
    const std::string stem = files[0].substr(0, files[0].find('.'));
    for (const std::string& name : files) {
        SCOPED_TRACE(name);
        EXPECT_EQ(name.substr(0, name.find('.')), stem) << "one message, one spool number";
        EXPECT_EQ(ReadFile(MailPath(name)), "Subject: to both\r\ndot\r\n");
    }
}

// The notice of a stored message carries what a notification shows: the recipients as given and
// the header's From and Subject, unfolded, from the unstuffed lines, never from the body.
TEST_F(SmtpTest, EachStoredMessageIsAnnouncedOnceWithItsRecipientsFromAndSubject)
{
    Peer peer(harness);
    Connect(peer);
    EXPECT_EQ(peer.Ask("RCPT TO:<sales@x>"), kOk);
    EXPECT_EQ(peer.Ask("RCPT TO:<Joe@y>"), kOk);
    // Covers the header rules in one message: a field name in lower case, an encoded From that is
    // passed on undecoded, a folded Subject that loses its line break but keeps the tab, and a
    // doubled dot between the fields. The empty line ends the header, so the second Subject and
    // From are body text.
    ASSERT_TRUE(Deliver(peer, {"Received: by relay", "from: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?= <a@b>", "Subject: a long",
                               "\tfolded subject", "..X-Dotted: yes", "", "Subject: not this", "From: nor this"}));
    // A second message on the same connection without From or Subject: both have to be empty, not
    // left over from the first.
    EXPECT_EQ(peer.Ask("RCPT TO:<info@x>"), kOk);
    ASSERT_TRUE(Deliver(peer, {"no header at all"}));
    EXPECT_EQ(peer.Ask("RCPT TO:<info@x>"), kOk);
    // A third message that is opened and never ended, so it must not be announced.
    EXPECT_EQ(peer.Ask("DATA"), kStartData);
    peer.Close();
    // Waits for the disconnect, by which time a wrong announcement of the third message would have
    // been recorded.
    harness.RunUntil([&] { return !harness.window.Of(WM_CONV_DISCONNECTED).empty(); });

    // Recipients come in the order given, with their case kept and without the domain.
    const std::vector<testsupport::Stored> expected = {
        {{"sales", "Joe"}, "=?UTF-8?Q?Gr=C3=BC=C3=9Fe?= <a@b>", "a long\tfolded subject"},
        {{"info"}, "", ""},
    };
    EXPECT_EQ(harness.window.StoredMessages(), expected) << "the unfinished third message was announced";
}

TEST_F(SmtpTest, RecipientsBeyondTheLimitAreRefused)
{
    Peer peer(harness);
    Connect(peer);
    // Fills every place with the names r0, r1 and so on, up to one less than the limit.
    for (std::size_t i = 0; i < CSmtpSocket::kMaxRecipients; ++i) {
        ASSERT_EQ(peer.Ask("RCPT TO:<r" + std::to_string(i) + "@x>"), kOk) << i;
        // A repeated recipient takes no place of its own.
        if (i == 0) {
            // Sent right after r0. If this repeat took a place, the last name of the loop would
            // already be refused.
            ASSERT_EQ(peer.Ask("RCPT TO:<R0@x>"), kOk);
        }
    }
    EXPECT_EQ(peer.Ask("RCPT TO:<one.more@x>"), "452 Too many recipients\r\n");
    // Checked when the list is full: a repeat must be recognised before the limit is applied.
    EXPECT_EQ(peer.Ask("RCPT TO:<R7@x>"), kOk) << "a recipient already accepted is no new one";
    ASSERT_TRUE(Deliver(peer, {"many"}));

    const auto files = FilesIn(mail::kMailDir);
    // One file per place: neither the two repeats nor the refused name adds one.
    EXPECT_EQ(files.size(), CSmtpSocket::kMaxRecipients);
    EXPECT_EQ(Recipients(files).count("one.more"), 0u);
    // Numbering starts at 0, so r99 exists only if the limit admits at least 100 recipients.
    EXPECT_EQ(Recipients(files).count("r99"), 1u);
}

TEST_F(SmtpTest, RecipientsBelongToOneMessage)
{
    struct Row {
        const char* name;
        std::vector<std::string> between;  // commands between the RCPT and the next DATA; "" starts a new conversation
    };
    // Three ways for the recipient list to end. The second stores an empty message for "sales",
    // which uses the list up.
    const std::vector<Row> rows = {
        {"RSET", {"RSET"}},
        {"the end of a message", {"DATA", "."}},
        {"a new conversation", {""}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const std::string& name : FilesIn(mail::kMailDir))
            ::unlink(MailPath(name).c_str());
        // Held by pointer so that a row can replace the connection halfway through.
        auto peer = std::make_unique<Peer>(harness);
        Connect(*peer);
        ASSERT_EQ(peer->Ask("RCPT TO:<sales@x>"), kOk);
        for (const std::string& command : row.between) {
            // The old conversation has to be closed completely before the new one begins, as both
            // use the same receiver.
            if (command.empty()) {
                ASSERT_EQ(peer->Ask("QUIT"), "221 Closing\r\n");
                ASSERT_TRUE(peer->ClosedWithNothingMore());
                peer = std::make_unique<Peer>(harness);
                Connect(*peer);
            } else {
                peer->SendLine(command);
                // The reply is taken and ignored; left unread, it would be mistaken for the answer
                // to the next DATA.
                peer->NextLine();
            }
        }
        // Listed after the commands between, because one row has stored a message for "sales" by
        // then and that file must not count as new.
        const auto before = FilesIn(mail::kMailDir);
        ASSERT_TRUE(Deliver(*peer, {"for nobody named"}));
        const auto added = NewFiles(before);
        ASSERT_EQ(added.size(), 1u);
        // Without a recipient the name is just the spool number. A dot would mean that "sales" had
        // survived from the earlier RCPT.
        EXPECT_EQ(added[0].find('.'), std::string::npos) << added[0] << ": stored for the empty recipient";
        EXPECT_EQ(ReadFile(MailPath(added[0])), "for nobody named\r\n");
        EXPECT_EQ(peer->Ask("QUIT"), "221 Closing\r\n");
    }
}

TEST_F(SmtpTest, RcptFormsThatAreAcceptedOrRefused)
{
    struct Row {
        std::string line;
        bool accepted;
        std::string recipient;  // the name stored, when accepted
    };
    // Exactly the longest name allowed; the row that appends one more "n" must be refused.
    const std::string longest(mail::kMaxPlainNameLength, 'n');
    // The name is what stands between the first "<" and the first "@". It may be empty, which
    // stores a file without a dot. Path separators, a wildcard and a zero byte are refused. "TMP"
    // is refused but "tmp" accepted, so that comparison is by exact case. The zero byte row states
    // its length of 15, as the literal would otherwise end at the zero.
    const std::vector<Row> rows = {
        {"RCPT TO:<sales@example.com>", true, "sales"},
        {"rcpt to:<Mixed.Case@example.com>", true, "Mixed.Case"},
        {"RCPT TO:<@example.com>", true, ""},
        {"RCPT TO:<" + longest + "@x>", true, longest},
        {"RCPT TO: sales", false, ""},
        {"RCPT TO:sales@example.com>", false, ""},  // no "<": the name would be "RCPT TO:sales"
        {"RCPT TO:a@b<c@d>", false, ""},            // the first "@" before the first "<"
        {"RCPT TO:<a/b@x>", false, ""},
        {"RCPT TO:<a\\b@x>", false, ""},
        {"RCPT TO:<a*b@x>", false, ""},
        {std::string("RCPT TO:<a\0b@x>", 15), false, ""},
        {"RCPT TO:<" + longest + "n@x>", false, ""},
        {"RCPT TO:<TMP@x>", false, ""},  // its message name would be the spool file's own
        {"RCPT TO:<TMP. @x>", false, ""},
        {"RCPT TO:<tmp@x>", true, "tmp"},
    };
    Peer peer(harness);
    Connect(peer);
    for (const Row& row : rows) {
        // Shortened because the rows with the longest name would flood the trace.
        SCOPED_TRACE(row.line.substr(0, 40));
        const auto before = FilesIn(mail::kMailDir);
        // Gives each message one recipient that is certain to be accepted. After a refused row it
        // also shows that the refusal left the earlier recipient in place.
        ASSERT_EQ(peer.Ask("RCPT TO:<kept@x>"), kOk);
        EXPECT_EQ(peer.Ask(row.line), row.accepted ? kOk : kPardon);
        ASSERT_TRUE(Deliver(peer, {"x"}));
        std::set<std::string> expected = {"kept"};
        if (row.accepted)
            expected.insert(row.recipient);
        // A refused name must add no file, and an accepted one exactly its own beside "kept".
        EXPECT_EQ(Recipients(NewFiles(before)), expected);
    }
}

TEST_F(SmtpTest, CommandWordsAreTheFirstFourLettersInAnyCase)
{
    struct Row {
        const char* line;
        // A reference to one of the constants above, which outlive the table; a temporary string
        // put here would be gone before the loop reads it.
        const std::string& reply;
    };
    // Just the first four characters count, so "HELOX" passes as HELO, while " HELO x" begins with
    // a blank and "HEL" is too short.
    const std::vector<Row> rows = {
        {"HELO x", kOk}, {"helo x", kOk}, {"HELOX", kOk}, {"MAIL FROM:<a@b>", kOk}, {"NOOP", kOk},
        {"RSET", kOk},   {"", kPardon}, {" HELO x", kPardon}, {".", kPardon},
        {"HEL", kPardon}, {"VRFY x", kPardon},
    };
    Peer peer(harness);
    Connect(peer);
    for (const Row& row : rows)
        EXPECT_EQ(peer.Ask(row.line), row.reply) << '"' << row.line << '"';
    EXPECT_TRUE(FilesIn(mail::kMailDir).empty());
}

TEST_F(SmtpTest, LinesAfterQuitInTheSameArrivalAreNotProcessed)
{
    // A socket pair makes the three lines one arrival for certain.
    CSmtpSocket smtp{store};
    testsupport::SocketPairPeer peer;
    ASSERT_TRUE(peer.IsOpen());
    peer.AttachTo(smtp);
    // There is no listener in this test, so the greeting that accepting a connection would bring
    // is started by hand.
    smtp.Greet(0);
    ASSERT_EQ(peer.Drain(), kGreeting);
    harness.window.Clear();

    // DATA and RCPT are already in the receiver's hands when QUIT is handled. Only the closing
    // reply may follow, and neither line may even be reported as received.
    peer.Feed(smtp, "QUIT\r\nDATA\r\nRCPT TO:<late@x>\r\n");
    EXPECT_EQ(peer.Drain(), "221 Closing\r\n");
    EXPECT_TRUE(peer.ConvClosed());
    EXPECT_FALSE(smtp.IsBusy());
    const std::vector<Notice> expected = {
        {WM_CONV_RECEIVED, kSmtpPort, "QUIT"},
        {WM_CONV_SENT, kSmtpPort, "221 Closing\r\n"},
        {WM_CONV_TRACE, kSmtpPort, "Closing"},
        {WM_CONV_DISCONNECTED, kSmtpPort, ""},
    };
    EXPECT_EQ(harness.window.Notices(), expected);
    EXPECT_TRUE(FilesIn(mail::kMailDir).empty()) << "a DATA after QUIT made a spool file";

    // The next conversation starts in command mode, without the late recipient.
    testsupport::SocketPairPeer next;
    // The same receiver object with a new connection, so lines or recipients kept from the first
    // conversation would show here.
    next.AttachTo(smtp);
    smtp.Greet(0);
    next.Feed(smtp, "NOOP\r\nDATA\r\n.\r\n");
    // The reply to NOOP proves command mode. Had the old DATA been acted on, NOOP would have been
    // taken as text and got no reply.
    EXPECT_EQ(next.Drain(), kGreeting + kOk + kStartData + kOk);
    const auto files = FilesIn(mail::kMailDir);
    ASSERT_EQ(files.size(), 1u);
    // A dot would mean that the recipient "late" had been carried over.
    EXPECT_EQ(files[0].find('.'), std::string::npos) << files[0];
}

TEST_F(SmtpTest, AFailedWriteDuringDataDiscardsTheMessageAndTheConversationGoesOn)
{
    struct Row {
        const char* name;
        bool sizeLimit;  // else the write fault seam
        int error;       // whose text the log gives as the reason
    };
    // The two rows reach the same failure by different routes, and the reason logged must carry
    // the error of the route taken.
    for (const Row row : {Row{"the write fault seam", false, ENOSPC}, Row{"a file size limit", true, EFBIG}}) {
        SCOPED_TRACE(row.name);
        harness.window.Clear();
        Peer peer(harness);
        Connect(peer);
        ASSERT_EQ(peer.Ask("RCPT TO:<sales@x>"), kOk);
        // Declared outside the block because the spool name is needed for the expected reason
        // after the faults have ended.
        std::vector<std::string> spool;
        {
            // The block limits how long the fault lasts: both guards affect the whole process, and
            // the delivery further down needs working writes.
            std::optional<DiskFull> full;
            std::optional<FileSizeLimit> limit;
            if (row.sizeLimit) {
                // The message is 300 lines of 1001 bytes with their CR LF, about 300 KB, so it
                // runs far past this limit of 64 KB.
                limit.emplace(64 * 1024);
                ASSERT_TRUE(limit->IsSet());
            } else {
                full.emplace();
            }
            ASSERT_EQ(peer.Ask("DATA"), kStartData);
            // The name has to be noted now, because the file is removed when the message is
            // discarded.
            spool = FilesIn(mail::kMailDir);
            ASSERT_EQ(spool.size(), 1u);
            // Enough lines that the receiver has to write some before the message ends.
            const std::string line(999, 'x');
            std::string bytes;
            for (int i = 0; i < 300; ++i)
                bytes += line + "\r\n";
            // Still data mode after the failure: these get no reply and are not stored.
            bytes += "QUIT\r\nRSET\r\n";
            ASSERT_TRUE(peer.Send(bytes));
            // The first reply since DATA. Had QUIT or RSET been obeyed as a command, its reply
            // would be read here instead.
            EXPECT_EQ(peer.Ask("."), kNotNow);
        }
        const std::string reason = "cannot write " + MailPath(spool[0]) + ": " + std::strerror(row.error);
        // Exactly one error, although many lines follow the failed write: the rest of the message
        // is skipped without further reports.
        EXPECT_EQ(harness.window.Of(WM_CONV_ERROR), (std::vector<Notice>{{WM_CONV_ERROR, kSmtpPort, "Failed to write file: " + reason}}));
        EXPECT_TRUE(FilesIn(mail::kMailDir).empty()) << "the discarded message left a file";
        EXPECT_TRUE(harness.window.StoredMessages().empty()) << "a discarded message was announced";

        // The same connection goes on, but the recipient is given again, as the list ended with
        // the failed message.
        ASSERT_EQ(peer.Ask("RCPT TO:<sales@x>"), kOk);
        ASSERT_TRUE(Deliver(peer, {"after the disk had room again"}));
        const auto files = FilesIn(mail::kMailDir);
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(ReadFile(MailPath(files[0])), "after the disk had room again\r\n");
        EXPECT_EQ(peer.Ask("QUIT"), "221 Closing\r\n");
        ::unlink(MailPath(files[0]).c_str());
    }
}

TEST_F(SmtpTest, AMessageThatCannotBeMadeDurableIsNotAcknowledged)
{
    struct Row {
        const char* name;
        std::optional<platform::SyncTarget> failingSync;  // else the disk is full at the close
        // The reason logged: what failed, on the spool file or on Mail, and the error's text.
        const char* doing;
        bool onSpoolFile;
        int error;
    };
    // Each row fails at a later step: writing out the file, syncing it, and syncing the directory
    // once the file has its new name.
    for (const Row& row : {Row{"the disk is full at the close", std::nullopt, "write", true, ENOSPC},
                           Row{"the spool file's sync fails", platform::SyncTarget::File, "sync", true, EIO},
                           Row{"the sync of Mail after the rename fails", platform::SyncTarget::Directory, "sync", false, EIO}}) {
        SCOPED_TRACE(row.name);
        for (const std::string& name : FilesIn(mail::kMailDir))
            ::unlink(MailPath(name).c_str());
        harness.window.Clear();
        Peer peer(harness);
        Connect(peer);
        ASSERT_EQ(peer.Ask("RCPT TO:<sales@x>"), kOk);
        ASSERT_EQ(peer.Ask("DATA"), kStartData);
        // Noted while the message is open, to compare with what is left after the failure.
        const auto spool = FilesIn(mail::kMailDir);
        ASSERT_EQ(spool.size(), 1u);
        peer.SendLine("short message");
        // The guards start once the spool file is open, so DATA itself succeeds and the failure
        // falls on saving the message.
        std::optional<DiskFull> full;
        std::optional<FailingSyncs> failingSyncs;
        if (row.failingSync)
            failingSyncs.emplace(*row.failingSync);
        else
            full.emplace();
        EXPECT_EQ(peer.Ask("."), kNotNow);
        // The faults end before the checks, so that the rest of the conversation and the next row
        // run normally.
        full.reset();
        failingSyncs.reset();
        // The last row names the directory, since that is what could not be synced; the others
        // name the spool file.
        const std::string on = row.onSpoolFile ? MailPath(spool[0]) : mail::kMailDir;
        const std::string reason = "cannot " + std::string(row.doing) + " " + on + ": " + std::strerror(row.error);
        EXPECT_EQ(harness.window.Of(WM_CONV_ERROR), (std::vector<Notice>{{WM_CONV_ERROR, kSmtpPort, "Problem saving file: " + reason}}));
        // Unlike a failed write during DATA, which removes the file, this keeps it. In the last
        // row the file had already been renamed, so finding the old listing means it has its spool
        // name again.
        EXPECT_EQ(FilesIn(mail::kMailDir), spool) << "only the spool file stays behind, under its spool name";
        EXPECT_EQ(peer.Ask("NOOP"), kOk) << "the conversation goes on in command mode";
        EXPECT_EQ(peer.Ask("QUIT"), "221 Closing\r\n");
    }
}

TEST_F(SmtpTest, AMessageWhoseNameWasTakenByHandIsStoredUnderAnother)
{
    Peer peer(harness);
    Connect(peer);
    ASSERT_EQ(peer.Ask("RCPT TO:<sales@x>"), kOk);
    // The spool number is known only once DATA has opened the file, so the clash can be set up no
    // earlier than this.
    ASSERT_EQ(peer.Ask("DATA"), kStartData);
    const auto spool = FilesIn(mail::kMailDir);
    ASSERT_EQ(spool.size(), 1u);
    // A message file copied into Mail by hand under the name this message was going to get.
    const std::string handMade = spool[0].substr(0, spool[0].size() - 3) + "sales";
    ASSERT_TRUE(storetest::WriteFile(MailPath(handMade), "copied by hand"));
    peer.SendLine("the new message");
    EXPECT_EQ(peer.Ask("."), kOk);
    // A taken name is no failure: the sender gets the usual reply and nothing is logged as an
    // error.
    EXPECT_TRUE(harness.window.Of(WM_CONV_ERROR).empty());
    // Everything in Mail apart from the copied file, so a leftover spool file would make this two.
    const auto files = NewFiles({handMade});
    ASSERT_EQ(files.size(), 1u) << "no spool file stays behind";
    EXPECT_TRUE(files[0].ends_with(".sales")) << files[0];
    EXPECT_EQ(ReadFile(MailPath(files[0])), "the new message\r\n");
    // The file that was there first must keep its content; a rename onto its name would have
    // replaced it.
    EXPECT_EQ(ReadFile(MailPath(handMade)), "copied by hand");
    EXPECT_EQ(peer.Ask("QUIT"), "221 Closing\r\n");
}

}  // namespace
