// IMAP conversations as scripts of lines, against a session over a scratch store: the exact
// responses, store changes pushed while idling and held back during a FETCH, logins refused
// before TLS when TLS is required, and bounded work per step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>

#include "imap/Mailboxes.h"
#include "imap/Session.h"
#include "imap/SystemFlags.h"
#include "mail/ArchiveOutcome.h"
#include "mail/MailStore.h"
#include "mail/PasswordStore.h"
#include "mail/ScratchDirectory.h"
#include "mail/ScratchPasswordFile.h"
#include "platform/DirectoryListing.h"
#include "platform/FileSystem.h"
#include "support/ValueOf.h"

namespace {

// Keeps what the session sends as one string, in the order a client would get it. The ranges of a
// section are read from the file when it is sent, so a test sees the bytes the file holds at that
// moment and not those it held when the section was laid out.
class ScriptSink : public imap::OutputSink {
public:
    void Send(std::string_view text) override { out += text; }
    void SendSection(const std::string& path, const imap::SectionBytes& bytes) override
    {
        const std::string file = storetest::ReadFile(path);
        for (const imap::SectionBytes::Piece& piece : bytes.Pieces()) {
            if (const auto* range = std::get_if<imap::ByteRange>(&piece))
                out += file.substr(range->offset, range->length);
            else
                out += std::get<std::string>(piece);
        }
    }
    // Only leaves a mark in the output; there is no handshake, so a test has to call TlsStarted on
    // the session itself.
    void StartTls() override { out += "<tls>"; }
    void Close() override { closed = true; }
    // Only noted, no timer runs: a test calls Resume itself, so waits of seconds cost it no time.
    void ResumeAfter(std::chrono::milliseconds delay) override { delays.push_back(delay); }

    std::string out;
    bool closed = false;
    std::vector<std::chrono::milliseconds> delays;
};

// Stands in for the limiter of logins. The waits are handed out front to back, one for each ask,
// and once they are used up the answer is zero, which lets the password be checked.
class CountingGate : public imap::LoginGate {
public:
    // Answers the next asks, then no wait.
    std::chrono::milliseconds WaitBeforeCheck(const std::string&) override
    {
        if (waits.empty())
            return {};
        const std::chrono::milliseconds wait = waits.front();
        waits.erase(waits.begin());
        return wait;
    }
    // The delay grows with the failures, 2000, 4000, 6000 ms, and from the third on the second
    // value is true, at which the session ends the connection.
    Verdict Failed(const std::string&) override
    {
        ++failures;
        return {std::chrono::milliseconds(2000 * failures), failures >= 3};
    }
    void Succeeded(const std::string&) override {}
    int failures = 0;
    std::vector<std::chrono::milliseconds> waits;
};

// Gives each test an empty store in a scratch directory, with one user, sales. Tests use store and
// boxes directly to change mail behind the back of a session, and gate to steer its logins.
class SessionTest : public ::testing::Test {
protected:
    // The password file is made once for the whole suite. It must be there before the first
    // fixture is built, because m_passwordStore takes its path in its initializer.
    static void SetUpTestSuite() { s_passwords.emplace(std::initializer_list<const char*>{"sales"}, "secret"); }
    static void TearDownTestSuite() { s_passwords.reset(); }

    void SetUp() override
    {
        // The paths below are relative, so they may only be made once the scratch directory is in
        // place; a fatal failure here keeps the test body from running at all.
        ASSERT_TRUE(m_scratch.IsReady());
        ASSERT_EQ(::mkdir(mail::kMailDir, 0700), 0);
        ASSERT_EQ(::mkdir(mail::kHistoryDir, 0700), 0);
    }

    // With over, the session runs on another set of mailboxes than the fixture's, as after a
    // restart of the program on the same store. The greeting is sent before this returns and stays
    // in sink.out until the first Say clears it.
    std::unique_ptr<imap::Session> Start(ScriptSink& sink, imap::SessionConfig config = {},
                                         imap::Mailboxes* over = nullptr)
    {
        auto session = std::make_unique<imap::Session>(over ? *over : boxes, m_passwordStore, gate, sink, config);
        session->Greet();
        return session;
    }

    // Feeds the lines and runs the session until it waits for input; what it sent, with the
    // UIDVALIDITY and the dates replaced.
    static std::string Say(imap::Session& session, ScriptSink& sink, const std::string& lines)
    {
        sink.out.clear();
        session.Feed(lines);
        // Stops at a step that has nothing to do; the count only bounds a session that never gets
        // there, so that it fails a comparison and does not hang. With empty lines this just
        // finishes the work already begun.
        for (int step = 0; step < 100'000 && session.Step(); ++step) {
        }
        // These numbers are not for a test to know. Only the returned copy is changed: sink.out
        // keeps the text as it was sent.
        std::string out = std::regex_replace(sink.out, std::regex("UIDVALIDITY \\d+"), "UIDVALIDITY V");
        out = std::regex_replace(out, std::regex("APPENDUID \\d+"), "APPENDUID V");
        return std::regex_replace(out, std::regex("COPYUID \\d+"), "COPYUID V");
    }

    static void Put(const std::string& name, const std::string& text, int age)
    {
        ASSERT_TRUE(storetest::WriteFile(std::string("Mail/") + name, text));
        // The time is set so that dates do not depend on the clock; a larger age means a later
        // file.
        ASSERT_TRUE(storetest::SetModifiedTime(std::string("Mail/") + name, 1'700'000'000 + age));
    }

    mail::MailStore store;
    imap::Mailboxes boxes{store};
    CountingGate gate;

private:
    static inline std::optional<prototest::ScratchPasswordFile> s_passwords;
    storetest::ScratchDirectory m_scratch;
    mail::PasswordStore m_passwordStore{s_passwords->Path()};
};

// The part of the capability list that does not change; the tests add AUTH=PLAIN, STARTTLS or
// LOGINDISABLED as the state of the session calls for them.
const std::string kCaps = "IMAP4rev1 LITERAL+ SASL-IR ID ENABLE IDLE NAMESPACE UIDPLUS MOVE UNSELECT CHILDREN SPECIAL-USE";

TEST_F(SessionTest, AConversationFromLoginToLogout)
{
    Put("SMP1.sales", "Subject: one\r\n\r\nfirst\r\n", 1);
    Put("SMP2.sales", "Subject: two\r\n\r\nsecond\r\n", 2);
    ScriptSink sink;
    auto session = Start(sink);
    EXPECT_EQ(sink.out, "* OK [CAPABILITY " + kCaps + " AUTH=PLAIN] Mailnook ready\r\n");
    EXPECT_EQ(Say(*session, sink, "a SELECT INBOX\r\n"), "a BAD Not allowed now\r\n");
    // A literal announced without a plus makes the client wait for the go-ahead; the 6 bytes of
    // the password then come in a line of their own.
    EXPECT_EQ(Say(*session, sink, "b LOGIN sales {6}\r\n"), "+ Ready for literal data\r\n");
    EXPECT_EQ(Say(*session, sink, "secret\r\n"), "b OK [CAPABILITY " + kCaps + "] Logged in\r\n");
    // INBOX is matched in any case. The counts follow from the two files: UIDs 1 and 2 are given,
    // so the next is 3, and message 1 is the first unseen.
    EXPECT_EQ(Say(*session, sink, "c SELECT inbox\r\n"),
              "* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)\r\n"
              "* OK [PERMANENTFLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft \\*)] Flags permitted\r\n"
              "* 2 EXISTS\r\n* 2 RECENT\r\n* OK [UNSEEN 1] First unseen\r\n"
              "* OK [UIDVALIDITY V] UIDs valid\r\n* OK [UIDNEXT 3] Predicted next UID\r\n"
              "c OK [READ-WRITE] SELECT completed\r\n");
    // The size is 14 bytes of Subject line, 2 of blank line and 8 of body, 24 in all. BODY[TEXT]
    // without PEEK sets \Seen, so FLAGS comes after it and already shows the change.
    EXPECT_EQ(Say(*session, sink, "d UID FETCH 2:* (FLAGS RFC822.SIZE BODY[TEXT])\r\n"),
              "* 2 FETCH (UID 2 RFC822.SIZE 24 BODY[TEXT] {8}\r\nsecond\r\n FLAGS (\\Seen \\Recent))\r\n"
              "d OK FETCH completed\r\n");
    EXPECT_EQ(Say(*session, sink, "e STORE 1 +FLAGS (\\Deleted $Junk)\r\n"),
              "* 1 FETCH (FLAGS (\\Deleted $Junk \\Recent))\r\ne OK STORE completed\r\n");
    // Message 1 is unseen but deleted, and 2 is seen, so the first search finds nothing. In the
    // second, OR takes the two keys SEEN and DELETED, and SUBJECT o must hold as well: both "one"
    // and "two" have an o.
    EXPECT_EQ(Say(*session, sink, "f SEARCH UNSEEN NOT DELETED\r\ng SEARCH OR SEEN DELETED SUBJECT o\r\n"),
              "* SEARCH\r\nf OK SEARCH completed\r\n* SEARCH 1 2\r\ng OK SEARCH completed\r\n");
    EXPECT_EQ(Say(*session, sink, "h EXPUNGE\r\n"), "* 1 EXPUNGE\r\nh OK EXPUNGE completed\r\n");
    EXPECT_TRUE(storetest::Exists("History/SMP1.sales"));  // as POP3's DELE leaves it
    // UID 2 is now message 1. In Trash it gets UID 2, as the expunged message is already there as
    // 1. The COPYUID comes before the EXPUNGE, so a client knows where the message went before it
    // loses it.
    EXPECT_EQ(Say(*session, sink, "i UID MOVE 2 Trash\r\n"),
              "* OK [COPYUID V 2 2] Moved\r\n* 1 EXPUNGE\r\ni OK MOVE completed\r\n");
    // Trash holds the expunged message, never read, and the moved one, whose \Seen came along: 2
    // messages, 1 unseen.
    EXPECT_EQ(Say(*session, sink, "j STATUS Trash (MESSAGES UNSEEN)\r\nk LIST \"\" *\r\n"),
              "* STATUS \"Trash\" (MESSAGES 2 UNSEEN 1)\r\nj OK STATUS completed\r\n"
              "* LIST (\\HasNoChildren) \"/\" \"INBOX\"\r\n* LIST (\\HasNoChildren \\Trash) \"/\" \"Trash\"\r\n"
              "k OK LIST completed\r\n");
    // With a plus the byte of the literal comes without a go-ahead, so it has to be read past even
    // though the mailbox is refused; otherwise it would be taken as the next command.
    EXPECT_EQ(Say(*session, sink, "l APPEND Nowhere {1+}\r\nx\r\nm LOGOUT\r\n"),
              "l NO [TRYCREATE] No such mailbox\r\n* BYE Logging out\r\nm OK LOGOUT completed\r\n");
    EXPECT_TRUE(sink.closed);
}

// INBOX is `Mail`: when it is there but cannot be read, SELECT and the updates after a command
// say that the mailbox cannot be read now, and why.
TEST_F(SessionTest, AnInboxThatCannotBeReadIsUnavailableWithTheReason)
{
    Put("SMP1.sales", "Subject: one\r\n\r\n", 1);
    ScriptSink first, second;
    auto holder = Start(first);
    auto other = Start(second);
    for (auto* session : {holder.get(), other.get()})
        ASSERT_EQ(Say(*session, session == holder.get() ? first : second, "a LOGIN sales secret\r\n"),
                  "a OK [CAPABILITY " + kCaps + "] Logged in\r\n");
    ASSERT_NE(Say(*holder, first, "b SELECT INBOX\r\n").find("b OK"), std::string::npos);
    ASSERT_NE(Say(*other, second, "x CREATE Keep\r\ny APPEND Keep {1+}\r\nx\r\n").find("] APPEND completed"),
              std::string::npos);

    std::filesystem::rename(mail::kMailDir, "Mail.away");
    // A file in place of the directory makes reading it fail with "Not a directory", which differs
    // from a directory that is missing.
    ASSERT_TRUE(storetest::WriteFile(mail::kMailDir, "a file in its place"));
    store.Reset();
    const std::string reason = "cannot read Mail: Not a directory";
    // The first session keeps INBOX open: the second finds it open and reads it again.
    EXPECT_EQ(Say(*other, second, "c SELECT INBOX\r\n"), "c NO [UNAVAILABLE] " + reason + "\r\n");
    // The NOOP itself succeeds: the trouble is told in an untagged NO before the tagged OK.
    EXPECT_EQ(Say(*holder, first, "n NOOP\r\n"), "* NO [UNAVAILABLE] The mailbox cannot be read now: " + reason + "\r\nn OK NOOP completed\r\n");
    holder.reset();
    EXPECT_EQ(Say(*other, second, "d SELECT INBOX\r\n"), "d NO [UNAVAILABLE] " + reason + "\r\n");
    EXPECT_EQ(Say(*other, second, "e STATUS INBOX (MESSAGES)\r\n"), "e NO [UNAVAILABLE] " + reason + "\r\n");
    // A COPY into it is refused the same way: the mailbox is there, so creating it is no cure.
    ASSERT_NE(Say(*other, second, "f SELECT Keep\r\n").find("f OK"), std::string::npos);
    EXPECT_EQ(Say(*other, second, "g COPY 1 INBOX\r\n"), "g NO [UNAVAILABLE] " + reason + "\r\n");
}

TEST_F(SessionTest, AMessageNumberBeyondTheLastIsABadCommandButAUidBeyondItIsNot)
{
    // Two messages, so 2 is the last valid number in INBOX. Empty has none, and there even * names
    // no message.
    Put("SMP1.sales", "Subject: one\r\n\r\n", 1);
    Put("SMP2.sales", "Subject: two\r\n\r\n", 2);
    ScriptSink sink;
    auto session = Start(sink);
    Say(*session, sink, "a LOGIN sales secret\r\nb CREATE Empty\r\nc SELECT INBOX\r\n");
    const struct {
        const char* command;
        const char* answer;  // how it starts
    } inInbox[] = {
        {"FETCH 3 FLAGS", "z BAD"},           {"FETCH 2:3 UID", "z BAD"},
        {"FETCH 1,3 UID", "z BAD"},           {"STORE 3 +FLAGS (\\Seen)", "z BAD"},
        {"COPY 2:3 Empty", "z BAD"},          {"MOVE 3 Empty", "z BAD"},
        {"UID FETCH 3 FLAGS", "z OK"},        {"UID STORE 3:9 +FLAGS (\\Seen)", "z OK"},
        {"UID COPY 9 Empty", "z OK"},         {"SEARCH 3", "* SEARCH\r\nz OK"},
    }, inEmpty[] = {
        {"FETCH * FLAGS", "z BAD"},           {"FETCH 1:* UID", "z BAD"},
        {"STORE * +FLAGS (\\Seen)", "z BAD"}, {"COPY 1:* INBOX", "z BAD"},
        {"UID FETCH 1:* FLAGS", "z OK"},      {"UID MOVE * INBOX", "z OK"},
        {"SEARCH 1:*", "* SEARCH\r\nz OK"},
    };
    for (const auto& c : inInbox)
        EXPECT_TRUE(Say(*session, sink, std::string("z ") + c.command + "\r\n").starts_with(c.answer))
            << c.command << ": " << sink.out;
    EXPECT_EQ(Say(*session, sink, "d FETCH 1:* FLAGS\r\n"),
              "* 1 FETCH (FLAGS (\\Recent))\r\n* 2 FETCH (FLAGS (\\Recent))\r\nd OK FETCH completed\r\n")
        << "nothing changed, nothing moved";
    // Empty must still be empty: had COPY 2:3 copied message 2 before it was refused, * would name
    // a message here and the BAD answers would not come.
    Say(*session, sink, "e SELECT Empty\r\n");
    for (const auto& c : inEmpty)
        EXPECT_TRUE(Say(*session, sink, std::string("z ") + c.command + "\r\n").starts_with(c.answer))
            << c.command << ": " << sink.out;
}

TEST_F(SessionTest, AParentThatIsNoMailboxIsListedRenamedWithItsChildrenAndMadeByCreate)
{
    ScriptSink sink;
    auto session = Start(sink);
    // Work and Other are never created, so they exist only as the parents of Work/Sub and
    // Other/Sub.
    Say(*session, sink, "a LOGIN sales secret\r\nb CREATE Work/Sub\r\nc CREATE Work/Sub/Deep\r\nd CREATE Other/Sub\r\n");
    // A mailbox lies in a single directory whose name has %2F for the slash. The message put there
    // shows further down, in the STATUS of Projects/Sub, that the files went along with the
    // rename.
    ASSERT_TRUE(storetest::WriteFile("Imap/sales/Work%2FSub/1", "x\r\n"));
    EXPECT_EQ(Say(*session, sink, "e LIST \"\" Work\r\nf DELETE Work\r\ng SELECT Work\r\n"),
              "* LIST (\\Noselect \\HasChildren) \"/\" \"Work\"\r\ne OK LIST completed\r\n"
              "f NO [NONEXISTENT] not a mailbox, only the parent of others\r\n"
              "g NO [NONEXISTENT] No such mailbox\r\n");
    // Nothing moves when a new name is taken, or below the mailbox itself.
    EXPECT_EQ(Say(*session, sink, "h RENAME Work Other\r\ni RENAME Work Work/Sub/Inner\r\n"),
              "h NO [ALREADYEXISTS] Mailbox exists\r\ni NO [CANNOT] a mailbox cannot move below itself\r\n");
    // All three levels change their names at once, down to Projects/Sub/Deep; P* finds them
    // because * in a LIST pattern also matches the slash.
    EXPECT_EQ(Say(*session, sink, "j RENAME Work Projects\r\nk LIST \"\" P*\r\nl STATUS Projects/Sub (MESSAGES)\r\n"),
              "j OK RENAME completed\r\n"
              "* LIST (\\Noselect \\HasChildren) \"/\" \"Projects\"\r\n"
              "* LIST (\\HasChildren) \"/\" \"Projects/Sub\"\r\n"
              "* LIST (\\HasNoChildren) \"/\" \"Projects/Sub/Deep\"\r\nk OK LIST completed\r\n"
              "* STATUS \"Projects/Sub\" (MESSAGES 1)\r\nl OK STATUS completed\r\n");
    // CREATE on a bare parent is no clash of names: it becomes a real, empty mailbox, loses
    // \Noselect and keeps its children.
    EXPECT_EQ(Say(*session, sink, "m CREATE Projects\r\nn LIST \"\" Projects\r\no SELECT Projects\r\np CLOSE\r\n"),
              "m OK CREATE completed\r\n"
              "* LIST (\\HasChildren) \"/\" \"Projects\"\r\nn OK LIST completed\r\n"
              "* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)\r\n"
              "* OK [PERMANENTFLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft \\*)] Flags permitted\r\n"
              "* 0 EXISTS\r\n* 0 RECENT\r\n* OK [UIDVALIDITY V] UIDs valid\r\n* OK [UIDNEXT 1] Predicted next UID\r\n"
              "o OK [READ-WRITE] SELECT completed\r\np OK CLOSE completed\r\n");
    // Deleted, it is a parent again.
    EXPECT_EQ(Say(*session, sink, "q DELETE Projects\r\nr LIST \"\" Projects\r\n"),
              "q OK DELETE completed\r\n* LIST (\\Noselect \\HasChildren) \"/\" \"Projects\"\r\nr OK LIST completed\r\n");
}

// The user's own mailboxes there but unreadable: LIST says so rather than show only INBOX and
// Trash, and DELETE and RENAME refuse with the reason rather than find no mailbox.
TEST_F(SessionTest, MailboxesThatCannotBeReadAreUnavailableNotAbsent)
{
    ScriptSink sink;
    auto session = Start(sink);
    Say(*session, sink, "a LOGIN sales secret\r\nb CREATE Archive\r\n");
    std::filesystem::rename("Imap/sales", "Imap/sales.away");
    ASSERT_TRUE(storetest::WriteFile("Imap/sales", "a file in its place"));
    const std::string reason = "cannot read Imap/sales: Not a directory";
    EXPECT_EQ(Say(*session, sink, "c LIST \"\" *\r\nd DELETE Archive\r\ne RENAME Archive Old\r\n"),
              "c NO [UNAVAILABLE] The mailboxes cannot be listed now: " + reason + "\r\n"
              "d NO [CANNOT] " + reason + "\r\ne NO [CANNOT] " + reason + "\r\n");
    ASSERT_TRUE(platform::DeleteFile("Imap/sales"));
    std::filesystem::rename("Imap/sales.away", "Imap/sales");
    EXPECT_EQ(Say(*session, sink, "f LIST \"\" A*\r\n"),
              "* LIST (\\HasNoChildren \\Archive) \"/\" \"Archive\"\r\nf OK LIST completed\r\n");
}

TEST_F(SessionTest, StoreChangesArePushedWhileIdlingAndNoExpungeInterruptsAFetch)
{
    Put("SMP1.sales", "Subject: one\r\n\r\n", 1);
    Put("SMP2.sales", "Subject: two\r\n\r\n", 2);
    ScriptSink sink;
    imap::SessionConfig config;
    // One message per step lets the test change the store between the two messages of a FETCH.
    config.messagesPerStep = 1;
    auto session = Start(sink, config);
    Say(*session, sink, "a LOGIN sales secret\r\nb SELECT INBOX\r\n");
    EXPECT_EQ(Say(*session, sink, "c IDLE\r\n"), "+ idling\r\n");
    sink.out.clear();
    Put("SMP3.sales", "Subject: three\r\n\r\n", 3);
    // StoreChanged itself sends the news to a session in IDLE; no Step is needed, so the output is
    // cleared beforehand.
    boxes.StoreChanged();
    EXPECT_EQ(sink.out, "* 3 EXISTS\r\n* 3 RECENT\r\n");
    sink.out.clear();
    ASSERT_EQ(storetest::ArchiveOutcome(store.Archive("SMP1.sales")), "moved");  // a POP3 DELE
    boxes.StoreChanged();
    EXPECT_EQ(sink.out, "* 1 EXPUNGE\r\n");
    EXPECT_EQ(Say(*session, sink, "DONE\r\n"), "c OK IDLE terminated\r\n");

    // A change in the middle of a FETCH: its EXPUNGE waits for a command that may carry it.
    sink.out.clear();
    session->Feed("d FETCH 1:* (UID)\r\n");
    ASSERT_TRUE(session->Step());
    ASSERT_TRUE(session->Step());  // one message per step: the first of two
    // This is message 1 of the two left, already answered. Were its EXPUNGE sent now, UID 3 would
    // turn into message 1 while the FETCH still answers it as 2.
    ASSERT_EQ(storetest::ArchiveOutcome(store.Archive("SMP2.sales")), "moved");
    boxes.StoreChanged();
    const std::string early = sink.out;
    EXPECT_EQ(early + Say(*session, sink, ""), "* 1 FETCH (UID 2)\r\n* 2 FETCH (UID 3)\r\nd OK FETCH completed\r\n");
    EXPECT_EQ(Say(*session, sink, "e NOOP\r\n"), "* 1 EXPUNGE\r\ne OK NOOP completed\r\n");
}

TEST_F(SessionTest, FlagsAnotherSessionChangesDuringAFetchOrStoreAreToldByItsEndAndOwnChangesNever)
{
    for (int i = 1; i <= 3; ++i)
        Put("SMP" + std::to_string(i) + ".sales", "Subject: " + std::to_string(i) + "\r\n\r\n", i);
    ScriptSink sink, otherSink;
    imap::SessionConfig config;
    config.messagesPerStep = 1;
    auto session = Start(sink, config);
    auto other = Start(otherSink);
    Say(*session, sink, "a LOGIN sales secret\r\nb SELECT INBOX\r\n");  // its messages are \Recent here
    Say(*other, otherSink, "a LOGIN sales secret\r\nb SELECT INBOX\r\n");
    // The other session's STORE comes after this one's first message, before its third.
    const struct {
        const char* mine;
        const char* theirs;
        // The full output of the command, in order. A message answered before the other's change
        // is told again before the tagged line; one answered after it already shows the change. In
        // the first case message 1 goes out without \Flagged and is sent again at the end, while 3
        // is answered after the change and needs no second line.
        const char* told;
    } cases[] = {
        {"FETCH 1:3 FLAGS", "STORE 1,3 +FLAGS.SILENT (\\Flagged)",
         "* 1 FETCH (FLAGS (\\Recent))\r\n* 2 FETCH (FLAGS (\\Recent))\r\n* 3 FETCH (FLAGS (\\Flagged \\Recent))\r\n"
         "* 1 FETCH (FLAGS (\\Flagged \\Recent))\r\nz OK FETCH completed\r\n"},
        // Its own change to 2 stays silent; 3 was changed over flags it did not know.
        {"STORE 1:3 +FLAGS.SILENT (\\Seen)", "STORE 1,3 +FLAGS.SILENT (\\Draft)",
         "* 1 FETCH (FLAGS (\\Seen \\Flagged \\Draft \\Recent))\r\n"
         "* 3 FETCH (FLAGS (\\Seen \\Flagged \\Draft \\Recent))\r\nz OK STORE completed\r\n"},
        {"STORE 1:3 -FLAGS (\\Seen)", "STORE 1,3 -FLAGS.SILENT (\\Draft)",
         "* 1 FETCH (FLAGS (\\Flagged \\Draft \\Recent))\r\n* 2 FETCH (FLAGS (\\Recent))\r\n"
         "* 3 FETCH (FLAGS (\\Flagged \\Recent))\r\n* 1 FETCH (FLAGS (\\Flagged \\Recent))\r\nz OK STORE completed\r\n"},
    };
    // Flags carry over from one case to the next: the second starts with 1 and 3 flagged, the
    // third with all three seen and 1 and 3 flagged and draft.
    for (const auto& c : cases) {
        sink.out.clear();
        session->Feed(std::string("z ") + c.mine + "\r\n");
        ASSERT_TRUE(session->Step());  // reads the command
        ASSERT_TRUE(session->Step());  // the first message
        EXPECT_TRUE(Say(*other, otherSink, std::string("y ") + c.theirs + "\r\n").ends_with("y OK STORE completed\r\n"));
        const std::string early = sink.out;
        EXPECT_EQ(early + Say(*session, sink, ""), c.told) << c.mine;
        EXPECT_EQ(Say(*session, sink, "n NOOP\r\n"), "n OK NOOP completed\r\n") << "after " << c.mine;
    }
}

TEST_F(SessionTest, StatusOfTheSelectedMailboxCountsTheRecentMessagesOfThisSession)
{
    Put("SMP1.sales", "Subject: one\r\n\r\n", 1);
    Put("SMP2.sales", "Subject: two\r\n\r\n", 2);
    ScriptSink sink, otherSink;
    auto session = Start(sink);
    auto other = Start(otherSink);
    Say(*session, sink, "a LOGIN sales secret\r\nb SELECT INBOX\r\n");
    Say(*other, otherSink, "a LOGIN sales secret\r\n");
    Put("SMP3.sales", "Subject: three\r\n\r\n", 3);  // recent for whichever session sees it first
    // The selected INBOX has not yet seen the third file; STATUS finds it, so its count already
    // includes it, and the session is told of it before the tagged line.
    EXPECT_EQ(Say(*session, sink, "c STATUS INBOX (MESSAGES RECENT)\r\n"),
              "* STATUS \"INBOX\" (MESSAGES 3 RECENT 3)\r\n* 3 EXISTS\r\n* 3 RECENT\r\nc OK STATUS completed\r\n");
    // The first session claimed \Recent for all three messages, so another one counts none.
    EXPECT_EQ(Say(*other, otherSink, "b STATUS INBOX (RECENT)\r\n"),
              "* STATUS \"INBOX\" (RECENT 0)\r\nb OK STATUS completed\r\n");
}

TEST_F(SessionTest, LoginsNeedTlsWhenRequiredAndWrongPasswordsWaitForTheGate)
{
    ScriptSink sink;
    imap::SessionConfig config;
    config.tlsOffered = true;
    config.loginRequiresTls = true;
    auto session = Start(sink, config);
    // With TLS offered and required, the greeting names STARTTLS and LOGINDISABLED in place of
    // AUTH=PLAIN, and a LOGIN is refused even with the right password.
    EXPECT_EQ(sink.out, "* OK [CAPABILITY " + kCaps + " STARTTLS LOGINDISABLED] Mailnook ready\r\n");
    EXPECT_EQ(Say(*session, sink, "a LOGIN sales secret\r\n"), "a NO [PRIVACYREQUIRED] Use STARTTLS first\r\n");
    // The NOOP came in clear along with STARTTLS. It must not be carried over into the encrypted
    // session, so it is dropped without an answer.
    EXPECT_EQ(Say(*session, sink, "b STARTTLS\r\nc NOOP\r\n"), "b OK Begin TLS negotiation now\r\n<tls>");
    session->TlsStarted();
    EXPECT_EQ(Say(*session, sink, "d CAPABILITY\r\n"),
              "* CAPABILITY " + kCaps + " AUTH=PLAIN\r\nd OK CAPABILITY completed\r\n");  // c was dropped
    for (int i = 1; i <= 3; ++i) {
        // Nothing is sent yet: the refusal is held back for as long as the gate says, and the NOOP
        // waits behind it.
        EXPECT_EQ(Say(*session, sink, "e AUTHENTICATE PLAIN AHNhbGVzAHdyb25n\r\nf NOOP\r\n"), "");
        ASSERT_EQ(sink.delays.size(), static_cast<std::size_t>(i));
        EXPECT_EQ(sink.delays.back(), std::chrono::milliseconds(2000 * i));
        // While the refusal is held back the connection must not read on, or lines would pile up
        // in the session.
        EXPECT_FALSE(session->WantsInput());
        session->Resume();
        const std::string refusal = "e NO [AUTHENTICATIONFAILED] Authentication failed\r\n";
        // The third failure is the one for which the gate returns true, so the refusal is followed
        // by BYE and the connection is closed.
        EXPECT_EQ(sink.out, i < 3 ? refusal : refusal + "* BYE Too many failed logins\r\n");
        if (i < 3)
            EXPECT_EQ(Say(*session, sink, ""), "f OK NOOP completed\r\n");
    }
    EXPECT_TRUE(sink.closed);
}

TEST_F(SessionTest, APasswordIsCheckedOnlyOnceTheGateNoLongerAsksAWait)
{
    using namespace std::chrono_literals;
    ScriptSink sink;
    auto session = Start(sink);
    // The gate is asked three times: it answers 500 ms, then 300 ms, then nothing more to wait,
    // and only after that is the password looked at. It is right from the start, so an answer
    // before the last Resume would show that it was checked too early.
    gate.waits = {500ms, 300ms};
    EXPECT_EQ(Say(*session, sink, "a LOGIN sales secret\r\nb NOOP\r\n"), "");
    EXPECT_EQ(sink.delays, (std::vector<std::chrono::milliseconds>{500ms}));
    EXPECT_FALSE(session->WantsInput());
    session->Resume();  // asked again: another login failed meanwhile
    EXPECT_EQ(sink.out, "");
    EXPECT_EQ(sink.delays, (std::vector<std::chrono::milliseconds>{500ms, 300ms}));
    session->Resume();
    EXPECT_EQ(sink.out, "a OK [CAPABILITY " + kCaps + "] Logged in\r\n");
    EXPECT_EQ(Say(*session, sink, ""), "b OK NOOP completed\r\n");
}

TEST_F(SessionTest, RenamingInboxMovesItsMessagesAndEnableTurnsOnNothingUnserved)
{
    Put("SMP1.sales", "Subject: one\r\n\r\n", 1);
    Put("SMP2.sales", "Subject: two\r\n\r\n", 2);
    ScriptSink sink;
    auto session = Start(sink);
    Say(*session, sink, "a LOGIN sales secret\r\nb SELECT INBOX\r\nc STORE 2 +FLAGS.SILENT (\\Flagged $Work)\r\n");
    EXPECT_EQ(Say(*session, sink, "d ENABLE CONDSTORE\r\ne UNSELECT\r\n"),
              "d BAD ENABLE comes before a mailbox is selected\r\ne OK UNSELECT completed\r\n");
    // None of the names asked for is served, so the list of enabled ones is empty but still sent.
    // An ENABLE without names is an error.
    EXPECT_EQ(Say(*session, sink, "f ENABLE CONDSTORE UTF8=ACCEPT QRESYNC\r\ng ENABLE\r\n"),
              "* ENABLED\r\nf OK ENABLE completed\r\ng BAD ENABLE needs the extensions to enable\r\n");
    EXPECT_EQ(Say(*session, sink, "h RENAME inbox Old\r\n"), "h OK RENAME completed\r\n");
    // INBOX cannot go away by a rename: it stays and is empty. Trash is empty too, so the messages
    // were moved and did not pass through the archive.
    EXPECT_EQ(Say(*session, sink, "i STATUS INBOX (MESSAGES)\r\nj STATUS Trash (MESSAGES)\r\n"),
              "* STATUS \"INBOX\" (MESSAGES 0)\r\ni OK STATUS completed\r\n"
              "* STATUS \"Trash\" (MESSAGES 0)\r\nj OK STATUS completed\r\n");
    EXPECT_TRUE(testsupport::ValueOf(store.ListMessages("sales")).empty());  // POP3 sees them gone too
    Say(*session, sink, "k SELECT Old\r\n");
    EXPECT_EQ(Say(*session, sink, "l FETCH 1:* (FLAGS BODY.PEEK[HEADER])\r\n"),
              "* 1 FETCH (BODY[HEADER] {16}\r\nSubject: one\r\n\r\n FLAGS (\\Recent))\r\n"
              "* 2 FETCH (BODY[HEADER] {16}\r\nSubject: two\r\n\r\n FLAGS (\\Flagged $Work \\Recent))\r\n"
              "l OK FETCH completed\r\n");
    EXPECT_EQ(Say(*session, sink, "m RENAME INBOX Old\r\n"), "m NO [ALREADYEXISTS] Mailbox exists\r\n");
}

TEST_F(SessionTest, AStepParsesOrCopiesAboutAsManyBytesAsItsBudget)
{
    for (int i = 1; i <= 3; ++i)
        Put("SMP" + std::to_string(i) + ".sales", "Subject: " + std::to_string(i) + "\r\n\r\nx\r\n", i);
    ScriptSink sink;
    imap::SessionConfig config;
    config.bytesPerStep = 20;  // each message is 17 bytes: two of them per step
    auto session = Start(sink, config);
    Say(*session, sink, "a LOGIN sales secret\r\nb SELECT INBOX\r\nc CREATE Sent\r\n");
    // Steps until the tagged answer: one to read the command, then one per slice.
    auto steps = [&](const std::string& line) {
        sink.out.clear();
        session->Feed(line);
        int count = 0;
        // Waits for the tag z, either at the very start of the output or at the start of a later
        // line; the 100 steps only bound a command that never ends.
        while (sink.out.find("\r\nz ") == std::string::npos && !sink.out.starts_with("z ") && count < 100) {
            session->Step();
            ++count;
        }
        return count;
    };
    // One step reads the command. Then a slice takes messages until 20 bytes are reached: 17 is
    // not enough, 34 is, so it ends after two, and the third message needs another slice: 1 + 2 =
    // 3 steps. With two BODY keys a message costs 34 by itself, so there are three slices and 4
    // steps.
    const struct {
        const char* line;
        int steps;
    } cases[] = {
        {"z FETCH 1:* (FLAGS UID)\r\n", 2},  // opens no message
        {"z FETCH 1:* (ENVELOPE)\r\n", 3},
        {"z FETCH 1:* BODY.PEEK[TEXT]\r\n", 3},
        {"z SEARCH BODY x\r\n", 3},
        {"z SEARCH OR BODY y BODY x\r\n", 4},  // each key that reads a message costs its size
        {"z SEARCH SEEN\r\n", 2},
        {"z COPY 1:* Sent\r\n", 3},
        {"z RENAME INBOX Moved\r\n", 3},  // last: it leaves INBOX empty
    };
    for (const auto& c : cases)
        EXPECT_EQ(steps(c.line), c.steps) << c.line;
}

TEST_F(SessionTest, FlagsChangedByAStepAreWrittenToTheJournalAsTheStepEnds)
{
    for (int i = 1; i <= 3; ++i)
        Put("SMP" + std::to_string(i) + ".sales", "Subject: " + std::to_string(i) + "\r\n\r\nx\r\n", i);
    ScriptSink sink;
    imap::SessionConfig config;
    config.messagesPerStep = 1;
    auto session = Start(sink, config);
    Say(*session, sink, "a LOGIN sales secret\r\nb SELECT INBOX\r\n");
    // Flag changes are appended to this file, so what a step wrote is what lies beyond its former
    // length.
    const std::string journal = "Imap/sales/INBOX.uids.log";
    for (const char* command : {"c FETCH 1:* BODY[TEXT]\r\n", "d STORE 1:* +FLAGS (\\Flagged)\r\n"}) {
        const std::string before = storetest::ReadFile(journal);
        session->Feed(command);
        ASSERT_TRUE(session->Step());  // reads the command
        ASSERT_TRUE(session->Step());  // the first message
        const std::string written = storetest::ReadFile(journal).substr(before.size());
        // The record for message 1 is in the file although the command is still running, and there
        // is none for message 2 yet: changes are not saved up until the end. The FETCH counts too,
        // since BODY[TEXT] without PEEK sets \Seen.
        EXPECT_NE(written.find(" M 1 "), std::string::npos) << command << written;
        EXPECT_EQ(written.find(" M 2 "), std::string::npos) << command << written;
        Say(*session, sink, "");
    }
}

// Sorted, because a directory gives its entries in no fixed order. A directory that cannot be read
// gives an empty list.
std::vector<std::string> FilesIn(const std::string& dir)
{
    std::vector<std::string> names;
    if (auto entries = platform::ReadDirectory(dir))
        for (const platform::DirEntry& entry : *entries)
            names.push_back(entry.name);
    std::ranges::sort(names);
    return names;
}

// Processor time of the whole process, so that other programs on a busy machine do not count
// against the limits.
double CpuSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

TEST_F(SessionTest, AnExpungeOfManyMessagesIsSlicedLinearAndNumbersEachAfterTheOnesBefore)
{
    constexpr int kCount = 20'000;
    for (int i = 1; i <= kCount; ++i)
        ASSERT_TRUE(storetest::WriteFile("History/SMP" + std::to_string(i) + ".sales", "x\r\n"));
    ScriptSink sink;
    auto session = Start(sink);
    // The gaps leave 101 to 199 and 5001 to 6999, which is 99 and 1999 messages, the sum checked
    // in History at the end.
    Say(*session, sink, "a LOGIN sales secret\r\nb SELECT Trash\r\nc STORE 1:100,200:5000,7000:* +FLAGS.SILENT (\\Deleted)\r\n");
    auto deleted = [](int n) { return n <= 100 || (n >= 200 && n <= 5000) || n >= 7000; };
    std::string expected;
    // Each line gives the number a message has once those deleted before it are gone, which is one
    // more than the messages kept so far. The first hundred are all 1, 200 to 5000 are all 100,
    // and those from 7000 on are all 2099.
    for (int n = 1, kept = 0; n <= kCount; ++n) {
        if (deleted(n))
            expected += "* " + std::to_string(kept + 1) + " EXPUNGE\r\n";
        else
            ++kept;
    }
    sink.out.clear();
    session->Feed("d EXPUNGE\r\n");
    int steps = 0;
    std::size_t mostLines = 0;
    const double start = CpuSeconds();
    for (std::size_t said = 0; steps < 1'000'000 && session->Step(); ++steps, said = sink.out.size())
        mostLines = std::max<std::size_t>(mostLines, std::ranges::count(sink.out.substr(said), '\n'));
    const double spent = CpuSeconds() - start;
    EXPECT_EQ(sink.out, expected + "d OK EXPUNGE completed\r\n");
    // 20,000 messages in slices of 256 make more than 78 steps; fewer would mean that a step took
    // on too much.
    EXPECT_GT(steps, kCount / 256);
    EXPECT_LE(mostLines, 256u + 1) << "a slice of messagesPerStep, and the completion";
    EXPECT_LT(spent, 3.0) << "seconds of processor time: removal grows with the square of the count";
    EXPECT_EQ(FilesIn("History").size(), 99u + 1999u);
}

TEST_F(SessionTest, AnUpdateCostsWhatChangedAndASessionFarBehindStillHearsOfEverything)
{
    constexpr int kCount = 20'000;
    for (int i = 1; i <= kCount; ++i)
        Put("SMP" + std::to_string(i) + ".sales", "x\r\n", i);
    ScriptSink sink;
    auto session = Start(sink);
    Say(*session, sink, "a LOGIN sales secret\r\nb CREATE Small\r\n");
    // Small holds 10 messages and INBOX 20,000, so work that grew with the mailbox would be up to
    // 2000 times as much; the limit below of ten times leaves room for noise and still catches it.
    for (int i = 1; i <= 10; ++i)
        ASSERT_TRUE(storetest::WriteFile("Imap/sales/Small/" + std::to_string(i), "x\r\n"));
    // Directories that have not changed for a while, as a mailbox mostly is between two NOOPs.
    for (const char* dir : {"Mail", "Imap/sales/Small"})
        ASSERT_TRUE(storetest::SetModifiedTime(dir, 1'700'000'000));
    auto noops = [&] {
        const double start = CpuSeconds();
        for (int i = 0; i < 500; ++i)
            EXPECT_EQ(Say(*session, sink, "n NOOP\r\n"), "n OK NOOP completed\r\n");
        return CpuSeconds() - start;
    };
    Say(*session, sink, "c SELECT Small\r\n");
    const double small = noops();
    Say(*session, sink, "d SELECT INBOX\r\n");
    const double large = noops();
    EXPECT_LT(large, 10 * small) << "seconds for 500 NOOPs over " << kCount << " messages against 10: " << large
                                 << " and " << small;
    // A file that comes into a directory read while it was quiet is seen at the next NOOP.
    Put("SMP" + std::to_string(kCount + 1) + ".sales", "x\r\n", kCount + 1);
    EXPECT_EQ(Say(*session, sink, "n NOOP\r\n"),
              "* " + std::to_string(kCount + 1) + " EXISTS\r\n* " + std::to_string(kCount + 1) + " RECENT\r\nn OK NOOP completed\r\n");

    // Another session changes more than the log keeps: this one compares every message once.
    ScriptSink otherSink;
    auto other = Start(otherSink);
    Say(*other, otherSink, "a LOGIN sales secret\r\nb SELECT INBOX\r\nc STORE 1:* +FLAGS.SILENT (\\Flagged)\r\n");
    std::string expected;
    // Each of the ten is message 1 by the time its turn comes, since the one before it has gone.
    for (int i = 0; i < 10; ++i)
        expected += "* 1 EXPUNGE\r\n";
    EXPECT_EQ(Say(*other, otherSink, "d STORE 1:10 +FLAGS.SILENT (\\Deleted)\r\ne EXPUNGE\r\n"),
              "d OK STORE completed\r\n" + expected + "e OK EXPUNGE completed\r\n");
    // 20,001 less the 10 expunged are 19,991 messages, each told once under its new number. They
    // are \Recent here because this session saw them first.
    for (int n = 1; n <= kCount + 1 - 10; ++n)
        expected += "* " + std::to_string(n) + " FETCH (FLAGS (\\Flagged \\Recent))\r\n";
    EXPECT_EQ(Say(*session, sink, "e NOOP\r\n"), expected + "e OK NOOP completed\r\n");
    // A few changes: only those are told.
    Say(*other, otherSink, "f STORE 5 -FLAGS.SILENT (\\Flagged)\r\n");
    EXPECT_EQ(Say(*session, sink, "g NOOP\r\n"), "* 5 FETCH (FLAGS (\\Recent))\r\ng OK NOOP completed\r\n");
}

// A UID list that can neither be appended to nor replaced: its base and its journal are put
// aside, and a directory with something in it stands at each name until they are put back.
void BlockList(const std::string& path)
{
    for (const std::string& file : {path, path + ".log"}) {
        if (storetest::Exists(file))
            ASSERT_EQ(::rename(file.c_str(), (file + ".aside").c_str()), 0);
        ASSERT_EQ(::mkdir(file.c_str(), 0700), 0);
        ASSERT_TRUE(storetest::WriteFile(file + "/in-the-way", ""));
    }
}

void UnblockList(const std::string& path)
{
    for (const std::string& file : {path, path + ".log"}) {
        // rmdir needs an empty directory, and the name has to be free of it before the list can
        // come back.
        ASSERT_TRUE(platform::DeleteFile(file + "/in-the-way"));
        ASSERT_EQ(::rmdir(file.c_str()), 0);
        if (storetest::Exists(file + ".aside"))
            ASSERT_EQ(::rename((file + ".aside").c_str(), file.c_str()), 0);
    }
}

std::string Reasonless(const std::string& out)
{
    // The reason runs up to the end of the line and depends on the system, so it is replaced by a
    // fixed word.
    return std::regex_replace(out, std::regex("\\[SERVERBUG\\] [^\r]*"), "[SERVERBUG] why");
}

TEST_F(SessionTest, AUidListThatCannotBeSavedIsAnsweredNeverDropped)
{
    for (int i = 1; i <= 4; ++i)
        Put("SMP" + std::to_string(i) + ".sales", "Subject: " + std::to_string(i) + "\r\n\r\nbody\r\n", i);
    ScriptSink sink;
    auto session = Start(sink);
    Say(*session, sink, "a LOGIN sales secret\r\nb CREATE Sent\r\nc SELECT INBOX\r\nd STORE 1:2 +FLAGS.SILENT (\\Deleted)\r\n");
    const std::string list = "Imap/sales/INBOX.uids";
    BlockList(list);
    // The text has been sent and cannot be taken back; only the tagged answer can say that \Seen
    // was not saved.
    EXPECT_EQ(Reasonless(Say(*session, sink, "e FETCH 3 BODY[TEXT]\r\n")),
              "* 3 FETCH (BODY[TEXT] {6}\r\nbody\r\n FLAGS (\\Seen \\Recent))\r\ne NO [SERVERBUG] why\r\n");
    // The EXPUNGE is told although the list was not saved, because the file has already left
    // INBOX.
    EXPECT_EQ(Reasonless(Say(*session, sink, "f UID EXPUNGE 1\r\n")),
              "* 1 EXPUNGE\r\nf NO [SERVERBUG] why\r\n");
    // After UID 1 has gone, message 2 is UID 3, and it becomes UID 1 in the empty Sent.
    EXPECT_EQ(Reasonless(Say(*session, sink, "g MOVE 2 Sent\r\n")),
              "* OK [COPYUID V 3 1] Moved\r\n* 2 EXPUNGE\r\ng NO [SERVERBUG] why\r\n")
        << "the message left INBOX: where it went is told";
    EXPECT_EQ(Reasonless(Say(*session, sink, "h CLOSE\r\ni NOOP\r\n")),
              "h NO [SERVERBUG] why\r\n* NO [SERVERBUG] why\r\ni OK NOOP completed\r\n")
        << "still selected, and the floor of \\Recent is unsaved";
    // SMP2 was the other message marked \Deleted: the CLOSE took it away before it failed on the
    // list.
    EXPECT_TRUE(storetest::Exists("History/SMP1.sales") && storetest::Exists("History/SMP2.sales"));
    UnblockList(list);
    EXPECT_EQ(Say(*session, sink, "j CLOSE\r\n"), "j OK CLOSE completed\r\n");

    // A new message gets its UID from another session; the floor this one claims cannot be saved.
    Say(*session, sink, "k SELECT INBOX\r\n");
    Put("SMP5.sales", "Subject: 5\r\n\r\n", 5);
    const auto inbox = boxes.Open("sales", "INBOX");
    // Refresh gives SMP5 its UID while the list can still be written, so what fails after the
    // block is only the claim of the session to \Recent.
    ASSERT_TRUE(inbox && (*inbox)->Refresh());
    BlockList(list);
    EXPECT_EQ(Reasonless(Say(*session, sink, "l NOOP\r\n")),
              "* 2 EXISTS\r\n* 1 RECENT\r\n* NO [SERVERBUG] why\r\nl OK NOOP completed\r\n");
    UnblockList(list);
}

TEST_F(SessionTest, ALiteralOverTheLimitIsRefusedBeforeItsBytesAreAskedFor)
{
    ScriptSink sink;
    imap::SessionConfig config;
    config.limits.maxLiteral = 100;
    config.limits.maxSpooledLiteral = 1000;  // an appended message, which is never held in memory
    auto session = Start(sink, config);
    // The answer is NO without a go-ahead, so the client never sends the literal and the session
    // can carry on.
    EXPECT_EQ(Say(*session, sink, "a LOGIN {101}\r\n"), "a NO [TOOBIG] Literal too large\r\n");
    Say(*session, sink, "a LOGIN sales secret\r\n");
    // A message is held to its own, larger limit: 1000 bytes pass here, although other literals
    // end at 100.
    EXPECT_EQ(Say(*session, sink, "b APPEND INBOX {1000}\r\n"), "+ Ready for literal data\r\n");
    EXPECT_EQ(Say(*session, sink, std::string(1000, 'x') + "\r\n").substr(0, 18), "b OK [APPENDUID V ");
    EXPECT_EQ(Say(*session, sink, "c APPEND INBOX {1001}\r\n"), "c NO [TOOBIG] Literal too large\r\n");
    // With the plus the client sends the 1001 bytes without waiting, so a NO would leave them in
    // the stream; the connection is closed.
    EXPECT_EQ(Say(*session, sink, "d APPEND INBOX {1001+}\r\n"), "* BYE Literal too large\r\n");
    EXPECT_TRUE(sink.closed);
}

TEST_F(SessionTest, AnAppendedMessageIsWrittenOnceIntoItsMailboxAsItArrives)
{
    ScriptSink sink;
    auto session = Start(sink);
    Say(*session, sink, "a LOGIN sales secret\r\nb CREATE Sent\r\n");
    const struct {
        const char* mailbox;
        // Where the files of the mailbox lie: Mail and History are those the fixture made, and a
        // mailbox of the user's own has its directory below Imap.
        const char* dir;
    } cases[] = {{"INBOX", "Mail"}, {"Trash", "History"}, {"Sent", "Imap/sales/Sent"}};
    for (const auto& c : cases) {
        const std::string text = std::string("Subject: to ") + c.mailbox + "\r\n\r\nbody\r\n";
        EXPECT_EQ(Say(*session, sink, std::string("c APPEND ") + c.mailbox + " (\\Seen $Sent) {" +
                                          std::to_string(text.size()) + "+}\r\n" + text + "\r\n"),
                  "c OK [APPENDUID V 1] APPEND completed\r\n")
            << c.mailbox;
        std::vector<std::string> files = FilesIn(c.dir);
        std::erase_if(files, [](const std::string& name) { return name.starts_with(".uids"); });
        ASSERT_EQ(files.size(), 1u) << c.mailbox << ": the message and no spool file";
        EXPECT_EQ(storetest::ReadFile(std::string(c.dir) + "/" + files[0]), text);
    }
    EXPECT_NE(Say(*session, sink, "d SELECT Sent\r\ne FETCH 1 FLAGS\r\n").find("* 1 FETCH (FLAGS (\\Seen $Sent \\Recent))"), std::string::npos) << sink.out;

    // 100 MB in pieces as they come from the network: memory stays far below the message.
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    constexpr std::size_t kSize = 100u << 20, kPiece = 64u << 10;
    sink.out.clear();
    session->Feed("f APPEND INBOX {" + std::to_string(kSize) + "+}\r\n");
    std::string piece(kPiece, '\0');
    for (std::size_t sent = 0; sent < kSize; sent += kPiece) {
        // The letters repeat every 23 bytes, and 65,536 is 9 more than a multiple of 23, so each
        // piece starts 9 letters on from the one before. A piece lost, doubled or swapped with its
        // neighbour then shows in the comparison at the end.
        for (std::size_t i = 0; i < kPiece; ++i)
            piece[i] = static_cast<char>('a' + (sent + i) % 23);
        session->Feed(piece);
        while (session->Step()) {
        }
    }
    EXPECT_EQ(Say(*session, sink, "\r\n"), "f OK [APPENDUID V 2] APPEND completed\r\n");
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    // Linux gives ru_maxrss in KiB, so the limit is 32 MiB for a message of 100 MiB.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 32 * 1024) << "kilobytes more at the peak";
    std::vector<std::string> files = FilesIn("Mail");
    ASSERT_EQ(files.size(), 2u);
    const std::string stored = storetest::ReadFile("Mail/" + files[1]);
    ASSERT_EQ(stored.size(), kSize);
    for (std::size_t i = 0; i < kSize; i += 4093)
        ASSERT_EQ(stored[i], static_cast<char>('a' + i % 23)) << "at " << i;
}

TEST_F(SessionTest, AnAppendedDateBecomesTheInternalDateInUtc)
{
    ScriptSink sink;
    auto session = Start(sink);
    Say(*session, sink, "a LOGIN sales secret\r\nb SELECT INBOX\r\n");
    const struct {
        const char* given;
        const char* internal;  // empty: refused
    } cases[] = {
        {"17-Jul-1996 02:44:25 -0700", "17-Jul-1996 09:44:25 +0000"},
        {" 3-Jan-2027 05:38:30 +0000", "03-Jan-2027 05:38:30 +0000"},  // a day below 10 led by a blank
        {"03-Jan-2027 05:38:30 +0130", "03-Jan-2027 04:08:30 +0000"},
        {"03-jan-2027 05:38:30 +0000", "03-Jan-2027 05:38:30 +0000"},
        {"03-Foo-2027 05:38:30 +0000", ""},
        {"32-Jan-2027 05:38:30 +0000", ""},
        {"03-Jan-27 05:38:30 +0000", ""},
    };
    // To get UTC the offset is taken away: 05:38:30 at +0130 is 04:08:30, and 02:44:25 at -0700 is
    // 09:44:25. A month that does not exist, a day 32 and a year of two digits are refused.
    for (const auto& c : cases) {
        const std::string append = std::string("c APPEND INBOX \"") + c.given + "\" {1+}\r\nx\r\n";
        if (!*c.internal) {
            EXPECT_EQ(Say(*session, sink, append), "c BAD Bad APPEND argument\r\n") << c.given;
            continue;
        }
        // INBOX is selected and the new message is its last, so * names the one just appended.
        const std::string said = Say(*session, sink, append + "d FETCH * INTERNALDATE\r\n");
        EXPECT_NE(said.find("c OK [APPENDUID"), std::string::npos) << said;
        EXPECT_NE(said.find(std::string("INTERNALDATE \"") + c.internal + "\")"), std::string::npos) << c.given << "\n" << said;
    }
}

TEST_F(SessionTest, AnAppendThatFailsAnswersNoAndLeavesNoFileBehind)
{
    ScriptSink sink;
    auto session = Start(sink);
    Say(*session, sink, "a LOGIN sales secret\r\n");
    const std::string message(256 * 1024, 'm');
    const struct {
        const char* name;
        std::string command;
        bool failWrites;
        const char* answer;
    } cases[] = {
        {"a write fails", "b APPEND INBOX {" + std::to_string(message.size()) + "+}\r\n" + message + "\r\n", true,
         "b NO [SERVERBUG] "},
        {"no such mailbox", "b APPEND Nowhere {" + std::to_string(message.size()) + "+}\r\n" + message + "\r\n", false,
         "b NO [TRYCREATE] "},
        {"a bad line after it", "b APPEND INBOX {" + std::to_string(message.size()) + "+}\r\n" + message + " (\r\n", false,
         "b BAD "},
    };
    for (const auto& c : cases) {
        int writes = 0;
        if (c.failWrites)
            platform::SetWriteFaultHook([&] { return ++writes > 2; });
        sink.out.clear();
        // Fed in pieces of 16 KiB with the session run after each, so the 256 KiB go through many
        // steps and the failing write, the third, comes when the append is already under way.
        for (std::size_t at = 0; at < c.command.size(); at += 16 * 1024) {
            session->Feed(std::string_view(c.command).substr(at, 16 * 1024));
            while (session->Step()) {
            }
        }
        platform::SetWriteFaultHook({});
        EXPECT_TRUE(sink.out.starts_with(c.answer)) << c.name << ": " << sink.out;
        // Mail has to be empty in each case, also when the whole message arrived and only the line
        // behind it, with its open parenthesis, was bad.
        EXPECT_EQ(FilesIn("Mail"), std::vector<std::string>{}) << c.name;
    }
}

}  // namespace

// What a mailbox holds on disk, as a restarted program would find it: the text of each UID.
std::map<std::uint32_t, std::string> OnDisk(mail::MailStore& store, const std::string& name)
{
    // A fresh Mailboxes has nothing in memory, so what it shows comes from the UID lists and files
    // alone and not from the state of the running session.
    imap::Mailboxes restarted(store);
    std::map<std::uint32_t, std::string> texts;
    const platform::Result<std::shared_ptr<imap::Mailbox>> box = restarted.Open("sales", name);
    EXPECT_TRUE(box);
    if (box)
        for (const imap::Message& message : (*box)->Messages())
            texts[message.uid] = storetest::ReadFile((*box)->PathOf(message));
    return texts;
}

TEST_F(SessionTest, ACopyThatFailsAnywhereLeavesEachMessageCopiedUnderAToldUidOrNotAtAll)
{
    constexpr int kMessages = 5;
    std::map<std::uint32_t, std::string> sources;
    for (int i = 1; i <= kMessages; ++i) {
        sources[i] = "Subject: " + std::to_string(i) + "\r\n\r\nbody " + std::to_string(i) + "\r\n";
        Put("SMP" + std::to_string(i) + ".sales", sources[i], i);
    }
    ScriptSink sink;
    imap::SessionConfig config;
    config.messagesPerStep = 2;  // three slices: a failure can come after some are durable
    auto session = Start(sink, config);
    Say(*session, sink, "a LOGIN sales secret\r\nb CREATE Sent\r\nc SELECT INBOX\r\n");

    // The fault comes at the nth call of one seam, once or from then on (a full disk).
    enum class Seam { Write, FileSync, DirectorySync, Read };
    // With lasting false only the nth call fails, so later ones, such as those that clean up,
    // succeed; with true the nth and all after it fail, and cleaning up has to cope with the same
    // fault.
    struct Fault {
        Seam seam;
        bool lasting;
    };
    const Fault faults[] = {{Seam::Write, false}, {Seam::Write, true},         {Seam::FileSync, false},
                            {Seam::FileSync, true}, {Seam::DirectorySync, false}, {Seam::Read, false}};
    int failedCopies = 0;
    for (const char* target : {"Sent", "Trash"}) {
        for (const Fault& fault : faults) {
            // The fault moves one call further on each round until the copy answers OK, so the
            // rounds that end in NO cover one point of the copy after another.
            for (int nth = 1;; ++nth) {
                ASSERT_LT(nth, 500) << "the copy never succeeded";
                const std::map<std::uint32_t, std::string> before = OnDisk(store, target);
                int calls = 0;
                const auto fails = [&] { return fault.lasting ? ++calls >= nth : ++calls == nth; };
                if (fault.seam == Seam::Write)
                    platform::SetWriteFaultHook(fails);
                else if (fault.seam == Seam::Read)
                    platform::SetReadFaultHook(fails);
                else
                    platform::SetSyncFaultHook([&, fault](platform::SyncTarget what) {
                        // The kind of sync is compared first, so only calls of the kind under test
                        // are counted.
                        return (what == platform::SyncTarget::File) == (fault.seam == Seam::FileSync) && fails();
                    });
                const std::string out = Say(*session, sink, std::string("d UID COPY 1:* ") + target + "\r\n");
                platform::SetWriteFaultHook({});
                platform::SetSyncFaultHook({});
                platform::SetReadFaultHook({});
                const std::map<std::uint32_t, std::string> after = OnDisk(store, target);
                const std::string where = std::string(target) + ", fault " + std::to_string(int(fault.seam)) +
                                          (fault.lasting ? " from call " : " at call ") + std::to_string(nth);
                if (out.starts_with("d NO ")) {
                    ++failedCopies;
                    // A NO stands for nothing copied at all: slices that were already durable must
                    // have been taken back.
                    EXPECT_EQ(after, before) << where;
                    continue;
                }
                std::smatch told;
                ASSERT_TRUE(std::regex_search(out, told, std::regex("^d OK \\[COPYUID V ([\\d,]+) ([\\d,]+)\\]")))
                    << where << ": " << out;
                std::map<std::uint32_t, std::string> expected = before;
                // COPYUID gives two lists in the same order, sources and copies, so they are read
                // side by side: "1,2" and "6,7" mean that UID 1 became 6 and UID 2 became 7. The
                // told UIDs are used as they come, so numbers skipped by failed rounds do no harm.
                std::istringstream from(told[1].str()), to(told[2].str());
                for (std::string source, copy; std::getline(from, source, ',') && std::getline(to, copy, ',');)
                    expected[std::stoul(copy)] = sources[std::stoul(source)];
                // Equality works both ways: what was told is there with its text, and nothing is
                // there that was not told.
                EXPECT_EQ(after, expected) << where;
                break;
            }
        }
    }
    EXPECT_GT(failedCopies, 0);
    EXPECT_EQ(FilesIn("Mail").size(), std::size_t{kMessages}) << testing::PrintToString(FilesIn("Mail"));
    for (const std::string& name : FilesIn("Imap/sales/Sent"))
        EXPECT_FALSE(name.starts_with(".spool")) << "a spool file left behind";
}

TEST_F(SessionTest, EnvelopesComeFromTheSharedCacheUntilAFileIsReplacedUnderItsName)
{
    Put("SMP1.sales", "Subject: one\r\n\r\nfirst\r\n", 1);
    Put("SMP2.sales", "Subject: two\r\n\r\nsecond\r\n", 2);
    ScriptSink sink, other;
    auto session = Start(sink);
    auto second = Start(other);
    Say(*session, sink, "a LOGIN sales secret\r\nb SELECT INBOX\r\n");
    Say(*second, other, "a LOGIN sales secret\r\nb EXAMINE INBOX\r\n");
    const std::string fetch = "c FETCH 1:* (ENVELOPE BODYSTRUCTURE)\r\n";
    const std::string first = Say(*session, sink, fetch);
    const imap::StructureCache& cache = boxes.Structures();
    // One miss for each message: the ENVELOPE and BODYSTRUCTURE of a message share one entry.
    EXPECT_EQ(cache.Misses(), 2u);
    EXPECT_EQ(cache.Hits(), 0u);
    // Another session of the user opens no message for the same answer.
    EXPECT_EQ(Say(*second, other, fetch), first);
    EXPECT_EQ(cache.Misses(), 2u);
    EXPECT_EQ(cache.Hits(), 2u);
    // BODY is rendered when first asked for, beside what is kept already.
    const std::string body = Say(*second, other, "d FETCH 2 (BODY ENVELOPE)\r\n");
    EXPECT_EQ(body.substr(0, 32), "* 2 FETCH (BODY (\"text\" \"plain\" ") << body;
    EXPECT_NE(body.find("\"two\""), std::string::npos) << body;

    // The same size and modification time under the same name, but another file.
    ASSERT_TRUE(storetest::WriteFile("Mail/new", "Subject: ONE\r\n\r\nFIRST\r\n"));
    // The same time that Put gave the old file, and the new text has the same length, so neither
    // can tell the two apart.
    ASSERT_TRUE(storetest::SetModifiedTime("Mail/new", 1'700'000'001));
    ASSERT_EQ(::rename("Mail/new", "Mail/SMP1.sales"), 0);
    boxes.StoreChanged();
    EXPECT_EQ(Say(*session, sink, "d NOOP\r\n"), "* 1 EXPUNGE\r\n* 2 EXISTS\r\n* 2 RECENT\r\nd OK NOOP completed\r\n");
    const std::string after = Say(*session, sink, "e FETCH 2 ENVELOPE\r\n");
    EXPECT_NE(after.find("\"ONE\""), std::string::npos) << after;
    EXPECT_EQ(cache.Misses(), 3u);
}

// A file put under a message's name after the last update is not that message: until the next
// update the message is answered as one whose file is gone, whatever the answer would read.
TEST_F(SessionTest, AFileTakingAMessagesNameBeforeTheUpdateIsNotServedUnderItsUid)
{
    const std::string fetch = "c UID FETCH 1 (FLAGS INTERNALDATE RFC822.SIZE ENVELOPE BODYSTRUCTURE BODY[] BODY[TEXT])\r\n";
    // The flags come from the UID list and can still be told; the date and the size fall back to
    // the start of 1970 and 0, and the items that need the file are left out.
    const std::string gone = "* 1 FETCH (UID 1 INTERNALDATE \"01-Jan-1970 00:00:00 +0000\" RFC822.SIZE 0 FLAGS (\\Flagged \\Recent))\r\n"
                             "c OK FETCH completed\r\n";
    const struct {
        const char* what;
        bool cachedFirst;  // its ENVELOPE and BODYSTRUCTURE were answered before
        bool replaced;     // another file under its name, or none
        const char* update;
    } cases[] = {
        {"replaced", false, true, "* 1 EXPUNGE\r\n* 1 EXISTS\r\n* 1 RECENT\r\n"},
        {"replaced after its structure was cached", true, true, "* 1 EXPUNGE\r\n* 1 EXISTS\r\n* 1 RECENT\r\n"},
        {"deleted", false, false, "* 1 EXPUNGE\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Put("SMP1.sales", "Subject: old\r\n\r\nold body\r\n", 1);
        // Mailboxes of its own for each case, so that no structure cached in an earlier case can
        // stand in for one.
        imap::Mailboxes own{store};
        ScriptSink sink;
        auto session = Start(sink, {}, &own);
        Say(*session, sink, "a LOGIN sales secret\r\nb SELECT INBOX\r\nb STORE 1 +FLAGS.SILENT (\\Flagged)\r\n");
        if (c.cachedFirst)
            Say(*session, sink, "b FETCH 1 (ENVELOPE BODYSTRUCTURE)\r\n");
        if (c.replaced) {
            Put("new", "Subject: new\r\n\r\nnew body\r\n", 2);
            ASSERT_TRUE(platform::MoveReplace("Mail/new", "Mail/SMP1.sales"));
        } else {
            ASSERT_TRUE(platform::DeleteFile("Mail/SMP1.sales"));
        }
        EXPECT_EQ(Say(*session, sink, fetch), gone);
        own.StoreChanged();
        // A replaced file comes back as a new message and is announced; a deleted one only gives
        // the EXPUNGE.
        EXPECT_EQ(Say(*session, sink, "d NOOP\r\n"), c.update + std::string("d OK NOOP completed\r\n"));
        Say(*session, sink, "e LOGOUT\r\n");
        if (c.replaced)
            ASSERT_TRUE(platform::DeleteFile("Mail/SMP1.sales"));
        std::filesystem::remove_all("Imap");  // the next case starts again at UID 1
    }
}

// A read of a message file that fails, wherever in the FETCH it comes: the items that needed it
// are left out and the FETCH ends NO with the reason, never with a structure counted short.
TEST_F(SessionTest, AMessageFileThatFailsToReadIsAnsweredNoNeverWithAShortCount)
{
    std::string body;
    // 3000 lines of 70 bytes are 210,000 bytes, which is more than three blocks of 64 KiB.
    for (int i = 0; i < 3000; ++i)
        body += std::string(68, 'x') + "\r\n";  // line counts take several blocks
    Put("SMP1.sales", "Subject: big\r\n\r\n" + body, 1);
    ScriptSink sink;
    auto session = Start(sink);
    Say(*session, sink, "a LOGIN sales secret\r\nb SELECT INBOX\r\n");
    const std::string fetch = "c UID FETCH 1 (BODYSTRUCTURE BODY.PEEK[TEXT]<0.4>)\r\n";
    const std::string no = "c NO [UNAVAILABLE] A message cannot be read now: " + platform::Failure::FromErrno(EIO).reason + "\r\n";
    // The message could not be laid out, or it could and its lines could not be counted.
    const std::string unopened = "* 1 FETCH (UID 1)\r\n" + no;
    // The first four bytes can still be sent, as they do not need the line count; only
    // BODYSTRUCTURE is left out.
    const std::string uncounted = "* 1 FETCH (UID 1 BODY[TEXT]<0> {4}\r\nxxxx)\r\n" + no;
    const std::string answered = "* 1 FETCH (UID 1 BODYSTRUCTURE (\"text\" \"plain\" (\"charset\" \"us-ascii\") NIL NIL \"7bit\" " +
                                 std::to_string(body.size()) + " 3000 NIL NIL NIL NIL) BODY[TEXT]<0> {4}\r\nxxxx)\r\n"
                                 "c OK FETCH completed\r\n";
    std::map<std::string, int> refusals;
    // One read more is allowed in each round, so the failure moves through the FETCH until it is
    // answered in full. Any other answer on the way, above all a structure with fewer than 3000
    // lines, fails the test.
    for (int allowed = 0;; ++allowed) {
        ASSERT_LT(allowed, 100) << "the FETCH never succeeded";
        int reads = 0;
        platform::SetReadFaultHook([&] { return ++reads > allowed; });
        const std::string out = Say(*session, sink, fetch);
        platform::SetReadFaultHook({});
        if (out == answered)
            break;
        EXPECT_TRUE(out == unopened || out == uncounted) << "with " << allowed << " reads allowed: " << out;
        ++refusals[out];
    }
    EXPECT_GE(refusals[unopened], 1);
    EXPECT_GT(refusals[uncounted], 1) << "a failure in the middle of the line count was never met";
}

TEST_F(SessionTest, SearchKeysNestAtMostAThousandDeepAndNoDeeperChainEndsTheProgram)
{
    Put("SMP1.sales", "Subject: one\r\n\r\nfirst\r\n", 1);
    ScriptSink sink;
    auto session = Start(sink);
    Say(*session, sink, "a LOGIN sales secret\r\nb SELECT INBOX\r\n");
    auto nots = [](int n) {
        std::string text;
        for (int i = 0; i < n; ++i)
            text += "NOT ";
        return text;
    };
    // A chain far past the bound, carried over lines by literals: it used to be parsed by
    // recursion until the stack ran out.
    std::string chain = "z SEARCH ";
    // 16,000 times "NOT " is 64,000 bytes, just under 64 KiB, and the literal lets the command go
    // on in another line. HEADER x x is the first key of the OR, so the next line goes on as its
    // second, nested in all that came before: 192,000 NOTs in one chain.
    for (int line = 0; line < 12; ++line)
        chain += nots(16'000) + "OR HEADER {1+}\r\nx x ";
    chain += "ALL\r\n";
    // The depth allowed is 1000, and a parenthesis takes one level. 1000 NOTs cancel out and find
    // the message; 999 within a parenthesis reach the same depth, but the odd number turns ALL
    // into nothing.
    const struct {
        std::string command;
        const char* answer;
    } cases[] = {
        {"z SEARCH " + nots(1000) + "ALL\r\n", "* SEARCH 1\r\nz OK SEARCH completed\r\n"},
        {"z SEARCH (" + nots(999) + "ALL)\r\n", "* SEARCH\r\nz OK SEARCH completed\r\n"},
        {"z SEARCH " + nots(1001) + "ALL\r\n", "z BAD Bad SEARCH key\r\n"},
        {"z SEARCH (" + nots(1000) + "ALL)\r\n", "z BAD Bad SEARCH key\r\n"},
        {chain, "z NO [TOOBIG] "},
    };
    for (const auto& c : cases) {
        const std::string out = Say(*session, sink, c.command);
        EXPECT_TRUE(out.starts_with(c.answer)) << c.command.substr(0, 40) << ": " << out.substr(0, 200);
        EXPECT_EQ(Say(*session, sink, "y NOOP\r\n"), "y OK NOOP completed\r\n");
    }
}

TEST_F(SessionTest, ALineWithoutItsEndIsRefusedAsTheConnectionFeedsIt)
{
    ScriptSink sink;
    auto session = Start(sink);
    sink.out.clear();
    // As the connection reads: pieces of 64 KiB while the session wants input.
    const std::string piece(64 * 1024, 'x');
    // The loop ends when the session wants no more input; the ten reads are only a bound, 640 KiB,
    // should it never refuse.
    for (int read = 0; read < 10 && session->WantsInput(); ++read) {
        session->Feed(piece);
        while (session->Step()) {
        }
    }
    EXPECT_EQ(sink.out, "* BYE Line too long\r\n");
    EXPECT_TRUE(sink.closed);
}

TEST_F(SessionTest, ACommandHoldsNoMoreMemoryThanACommonServersCommandLine)
{
    ScriptSink sink;
    auto session = Start(sink);
    std::string atoms;
    // 40,000 bytes fit in a line, so it is the number of arguments that is refused here and not
    // the length.
    for (int i = 0; i < 20'000; ++i)
        atoms += " a";
    const std::string literal(100'000, 'p');
    // A literal of 60,000 bytes is accepted, and six of 50,000 are not, though each is smaller:
    // their sum counts. They come last, as the BYE ends the session.
    const struct {
        std::string command;
        const char* answer;
    } cases[] = {
        // Before a login as after it.
        {"z LOGIN sales {100000}\r\n", "z NO [TOOBIG] Literal too large\r\n"},
        {"z NOOP {60000+}\r\n" + literal.substr(0, 60'000) + "\r\n", "z OK NOOP completed\r\n"},
        {"z NOOP" + atoms + "\r\n", "z NO [TOOBIG] Too many arguments\r\n"},
        {"z LOGIN {50000+}\r\n" + literal.substr(0, 50'000) + " {50000+}\r\n" + literal.substr(0, 50'000) +
             " {50000+}\r\n" + literal.substr(0, 50'000) + " {50000+}\r\n" + literal.substr(0, 50'000) +
             " {50000+}\r\n" + literal.substr(0, 50'000) + " {50000+}\r\n" + literal.substr(0, 50'000) + "\r\n",
         "* BYE Literal too large\r\n"},
    };
    for (const auto& c : cases) {
        const std::string out = Say(*session, sink, c.command);
        EXPECT_TRUE(out.starts_with(c.answer)) << c.command.substr(0, 40) << ": " << out;
    }
}

TEST_F(SessionTest, AKeywordIsAnAtomSoNoneCanBreakAResponseOrTheUidList)
{
    Put("SMP1.sales", "Subject: one\r\n\r\nfirst\r\n", 1);
    Put("SMP2.sales", "Subject: two\r\n\r\nsecond\r\n", 2);
    ScriptSink sink;
    auto session = Start(sink);
    Say(*session, sink, "a LOGIN sales secret\r\nb SELECT INBOX\r\n");
    const std::string longest(imap::kMaxKeywordLength, 'k');
    // A line feed, a blank, a bracket or a parenthesis would end or split the keyword where it is
    // written out again, in a response or the list. At the greatest length a keyword is taken, and
    // with one letter more it is refused.
    const struct {
        std::string command;
        const char* answer;
    } cases[] = {
        {"z STORE 1 +FLAGS.SILENT ({3+}\r\na\nb)\r\n", "z BAD "},
        {"z STORE 1 +FLAGS.SILENT (\"a b\")\r\n", "z BAD "},
        {"z STORE 1 +FLAGS.SILENT (a])\r\n", "z BAD "},
        {"z STORE 1 +FLAGS.SILENT ((a))\r\n", "z BAD "},
        {"z STORE 1 +FLAGS.SILENT (" + longest + "k)\r\n", "z BAD "},
        {"z APPEND INBOX ({3+}\r\na\nb) {1+}\r\nx\r\n", "z BAD "},
        {"z STORE 1 +FLAGS.SILENT ($Junk " + longest + ")\r\n", "z OK "},
        {"z STORE 2 +FLAGS.SILENT (later)\r\n", "z OK "},
    };
    for (const auto& c : cases) {
        const std::string out = Say(*session, sink, c.command);
        EXPECT_TRUE(out.starts_with(c.answer)) << c.command.substr(0, 40) << ": " << out;
    }
    // Every change is there when the list is read again.
    session.reset();
    // Read from the files by a second Mailboxes, so the keywords shown are those that were saved.
    imap::Mailboxes again(store);
    auto reader = Start(sink, {}, &again);
    const std::string out = Say(*reader, sink, "a LOGIN sales secret\r\nb EXAMINE INBOX\r\nc FETCH 1:* FLAGS\r\n");
    // Message 1 has only the two keywords of the accepted STORE, nothing from those refused
    // before. \Recent is missing because the first session claimed it.
    EXPECT_EQ(out.substr(out.find("* 1 FETCH")),
              "* 1 FETCH (FLAGS ($Junk " + longest + "))\r\n* 2 FETCH (FLAGS (later))\r\nc OK FETCH completed\r\n");
}

TEST_F(SessionTest, AMailboxNameLeadsOnlyIntoItsOwnDirectoryAndNoneBreaksTheAccount)
{
    ScriptSink sink;
    auto session = Start(sink);
    Say(*session, sink, "a LOGIN sales secret\r\n");
    // 253 characters fit in a file name of at most 255, but x/y would need 253 for the parent, 3
    // for %2F and 1 for y, 257 in all.
    const std::string longest(253, 'n');
    const struct {
        std::string command;
        const char* answer;
    } cases[] = {
        // Names that are only text here, however a file system would take them.
        {"z CREATE account\r\n", "z OK "},  // the name of the account's own file once
        {"z CREATE \"../x\"\r\n", "z OK "},
        {"z CREATE ..\r\n", "z OK "},
        {"z CREATE ~\r\n", "z OK "},
        {"z CREATE &ZeVnLIqe-/&-\r\n", "z OK "},
        {"z CREATE x\r\nz CREATE x/y\r\n", "z OK CREATE completed\r\nz OK "},
        // Names no client could show or ask for again.
        {"z CREATE /abs\r\n", "z NO [CANNOT] "},
        {"z CREATE a//b\r\n", "z NO [CANNOT] "},
        {"z CREATE {3+}\r\na\nb\r\n", "z NO [CANNOT] "},
        {"z CREATE {5+}\r\ncaf\xc3\xa9\r\n", "z NO [CANNOT] "},
        {"z CREATE &Jjo\r\n", "z NO [CANNOT] "},   // no end to the encoding
        {"z CREATE &AGE-\r\n", "z NO [CANNOT] "},  // an "a", which is written as itself
        {"z CREATE &2D0-\r\n", "z NO [CANNOT] "},  // half a surrogate pair
        {"z RENAME x {3+}\r\na\nb\r\n", "z NO [CANNOT] "},
        {"z SUBSCRIBE {3+}\r\na\nb\r\n", "z NO [CANNOT] "},
        // The parent would fit, its child's name not: neither moves.
        {"z RENAME x " + longest + "\r\n", "z NO [CANNOT] "},
        {"z SELECT INBOX\r\n", "* FLAGS "},
    };
    for (const auto& c : cases) {
        const std::string out = Say(*session, sink, c.command);
        EXPECT_TRUE(out.starts_with(c.answer)) << c.command << ": " << out;
    }
    // Sorted by bytes, with INBOX and Trash among the rest. The refused names are absent and x
    // still has its own name and its child.
    EXPECT_EQ(Say(*session, sink, "l LIST \"\" *\r\n"),
              "* LIST (\\Noselect \\HasChildren) \"/\" \"&ZeVnLIqe-\"\r\n* LIST (\\HasNoChildren) \"/\" \"&ZeVnLIqe-/&-\"\r\n"
              "* LIST (\\HasChildren) \"/\" \"..\"\r\n* LIST (\\HasNoChildren) \"/\" \"../x\"\r\n"
              "* LIST (\\HasNoChildren) \"/\" \"INBOX\"\r\n* LIST (\\HasNoChildren \\Trash) \"/\" \"Trash\"\r\n"
              "* LIST (\\HasNoChildren) \"/\" \"account\"\r\n* LIST (\\HasChildren) \"/\" \"x\"\r\n"
              "* LIST (\\HasNoChildren) \"/\" \"x/y\"\r\n* LIST (\\HasNoChildren) \"/\" \"~\"\r\nl OK LIST completed\r\n");
    // Names such as .. and ../x made nothing next to the directory of the account.
    EXPECT_EQ(FilesIn("Imap"), std::vector<std::string>{"sales"});
}

TEST_F(SessionTest, SubscriptionsStopAtAThousand)
{
    ScriptSink sink;
    auto session = Start(sink);
    Say(*session, sink, "a LOGIN sales secret\r\n");
    std::string out;
    for (int i = 0; i < 998; ++i)  // INBOX and Trash are two of them
        out = Say(*session, sink, "z SUBSCRIBE s" + std::to_string(i) + "\r\n");
    EXPECT_EQ(out, "z OK SUBSCRIBE completed\r\n");
    EXPECT_TRUE(Say(*session, sink, "z SUBSCRIBE more\r\n").starts_with("z NO [CANNOT] ")) << sink.out;
    EXPECT_EQ(Say(*session, sink, "z UNSUBSCRIBE s0\r\nz SUBSCRIBE more\r\n"),
              "z OK UNSUBSCRIBE completed\r\nz OK SUBSCRIBE completed\r\n");
}

TEST_F(SessionTest, AFetchItemAskedForAgainIsAnsweredOnceAndManySectionsEndAStepEarly)
{
    for (int i = 1; i <= 30; ++i)
        Put("SMP" + std::to_string(i) + ".sales", "Subject: " + std::to_string(i) + "\r\n\r\nx\r\n", i);
    ScriptSink sink;
    auto session = Start(sink);
    Say(*session, sink, "a LOGIN sales secret\r\nb EXAMINE INBOX\r\n");
    // Each item is answered once though it was asked for twice, and UID FETCH adds no second UID.
    EXPECT_EQ(Say(*session, sink, "c UID FETCH 1 (UID FLAGS BODY.PEEK[TEXT] UID FLAGS BODY.PEEK[TEXT])\r\n"),
              "* 1 FETCH (UID 1 BODY[TEXT] {3}\r\nx\r\n FLAGS (\\Recent))\r\nc OK FETCH completed\r\n");
    // Thousands of sections a message: the first slice answers a few messages, not all of them.
    std::string items;
    // The offsets differ, so no item repeats another and the session cannot drop any as already
    // asked for.
    for (int i = 0; i < 3000; ++i)
        items += " BODY.PEEK[]<" + std::to_string(i) + ".1>";
    sink.out.clear();
    session->Feed("d FETCH 1:* (" + items + ")\r\n");
    session->Step();  // reads the command
    session->Step();  // the first slice
    std::size_t answered = 0;
    for (std::size_t at = sink.out.find("* "); at != std::string::npos; at = sink.out.find("\r\n* ", at + 1))
        ++answered;
    EXPECT_GT(answered, 0u);
    // 30 messages are far below the 256 a step may take by default, so it is the number of
    // sections that has to end the slice.
    EXPECT_LT(answered, 30u);
}

TEST_F(SessionTest, AnInboxNoSessionHoldsStillSeesWhatChangedByHandAtTheNextSelect)
{
    // INBOX stays loaded after its last session: what happens to its files meanwhile, unannounced,
    // must show all the same.
    Put("SMP1.sales", "Subject: one\r\n\r\n", 1);
    Put("SMP2.sales", "Subject: two\r\n\r\n", 2);
    // Each call is a session of its own that has gone when the lambda returns, so no session holds
    // INBOX between the two.
    const auto select = [&](const char* tag) {
        ScriptSink sink;
        auto session = Start(sink);
        Say(*session, sink, "a LOGIN sales secret\r\n");
        return Say(*session, sink, std::string(tag) + " SELECT INBOX\r\n" + tag + "f UID FETCH 1:* (FLAGS)\r\n");
    };
    ASSERT_NE(select("b").find("* 2 EXISTS"), std::string::npos);
    Put("SMP3.sales", "Subject: three\r\n\r\n", 3);
    // One file comes and one goes without StoreChanged. The count stays at 2, so only the UIDs, 2
    // and 3, show that both changes were seen.
    ASSERT_TRUE(platform::DeleteFile("Mail/SMP1.sales"));
    const std::string after = select("c");
    EXPECT_NE(after.find("* 2 EXISTS"), std::string::npos) << after;
    EXPECT_NE(after.find("* 1 FETCH (UID 2 "), std::string::npos) << after;
    EXPECT_NE(after.find("* 2 FETCH (UID 3 "), std::string::npos) << after;
}

TEST_F(SessionTest, AFileTakingAMessagesNameIsExpungedAndAnnouncedAsANewMessage)
{
    Put("SMP1.sales", "Subject: one\r\n\r\n", 1);
    Put("SMP2.sales", "Subject: two\r\n\r\n", 2);
    // The message archived, as POP3's DELE does, and a later one stored under its name.
    const auto reuse = [](const std::string& name, int age) {
        // MoveReplace takes the old file away by a rename, so Put creates a new file and does not
        // write into the old one.
        ASSERT_TRUE(platform::MoveReplace("Mail/" + name, "History/" + name));
        Put(name, "Subject: a later one under that name\r\n\r\n", age);
    };
    {
        // Within one turn of a session in IDLE: gone and come again before anything looks.
        ScriptSink sink;
        auto session = Start(sink);
        Say(*session, sink, "a LOGIN sales secret\r\nb SELECT INBOX\r\nc STORE 1 +FLAGS (\\Seen)\r\n");
        EXPECT_EQ(Say(*session, sink, "d IDLE\r\n"), "+ idling\r\n");
        sink.out.clear();
        reuse("SMP1.sales", 3);
        boxes.StoreChanged();
        EXPECT_EQ(sink.out, "* 1 EXPUNGE\r\n* 2 EXISTS\r\n* 2 RECENT\r\n");
        // The new file has UID 3 and no \Seen: it takes nothing over from the message that had the
        // name before.
        EXPECT_EQ(Say(*session, sink, "DONE\r\ne UID FETCH 1:* (FLAGS)\r\n"),
                  "d OK IDLE terminated\r\n* 1 FETCH (UID 2 FLAGS (\\Recent))\r\n* 2 FETCH (UID 3 FLAGS (\\Recent))\r\n"
                  "e OK FETCH completed\r\n");
        Say(*session, sink, "f LOGOUT\r\n");
    }
    // While no session had INBOX open: the next one finds the old UID gone and a new message.
    ScriptSink sink;
    auto session = Start(sink);
    // UIDs 2 and 3 are seen now, so a later file that is not can only be a new message.
    Say(*session, sink, "a LOGIN sales secret\r\nb SELECT INBOX\r\nc STORE 1:* +FLAGS (\\Seen)\r\nd LOGOUT\r\n");
    reuse("SMP2.sales", 4);
    session = Start(sink);
    const std::string selected = Say(*session, sink, "a LOGIN sales secret\r\nb SELECT INBOX\r\n");
    // UID 3 is seen and no longer recent; the file under the name of SMP2 is UID 4, unseen and
    // recent. So there are 2 messages, 1 recent, the first unseen is number 2, and the next UID is
    // 5.
    EXPECT_NE(selected.find("* 2 EXISTS\r\n* 1 RECENT\r\n* OK [UNSEEN 2]"), std::string::npos) << selected;
    EXPECT_NE(selected.find("[UIDNEXT 5]"), std::string::npos) << selected;
    EXPECT_EQ(Say(*session, sink, "c UID FETCH 1:* (FLAGS)\r\n"),
              "* 1 FETCH (UID 3 FLAGS (\\Seen))\r\n* 2 FETCH (UID 4 FLAGS (\\Recent))\r\nc OK FETCH completed\r\n");
}
