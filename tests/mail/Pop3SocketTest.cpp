// POP3 conversations over loopback against the server, over messages laid out in `Mail`.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "mail/PasswordStore.h"
#include "mail/Pop3Socket.h"
#include "mail/ScratchPasswordFile.h"
#include "platform/FileSystem.h"
#include "mail/ServiceFixture.h"
#include "mail/SmtpSocket.h"
#include "net/ConvEvents.h"

using prototest::Peer;
using storetest::Exists;
using storetest::ReadFile;
using testsupport::Notice;

namespace {

const std::string kOk = "+OK\r\n";
const std::string kErr = "-ERR\r\n";
const std::string kPassword = "secret";

std::string MailPath(const std::string& name)
{
    return std::string(mail::kMailDir) + "/" + name;
}

std::string HistoryPath(const std::string& name)
{
    return std::string(mail::kHistoryDir) + "/" + name;
}

// "+OK\r\n", the lines, "\r\n" behind each, and the terminating line.
std::string MultiLine(const std::vector<std::string>& lines)
{
    // Replies are compared whole, so a missing or surplus line fails a test. MultiLine({"a"})
    // gives "+OK\r\na\r\n.\r\n", and no lines at all still gives "+OK\r\n.\r\n". Dots are not
    // stuffed here: a caller expecting a stuffed line writes the doubled dot itself.
    std::string reply = kOk;
    for (const std::string& line : lines)
        reply += line + "\r\n";
    return reply + ".\r\n";
}

// The full LIST: "+OK" and the count, then the lines and the terminating line.
std::string Listing(std::size_t count, const std::vector<std::string>& lines)
{
    // substr(3) cuts the "+OK" off the MultiLine reply but keeps the line end behind it, which
    // then closes the count line: Listing(1, {"2 42"}) gives "+OK 1\r\n2 42\r\n.\r\n".
    return "+OK " + std::to_string(count) + MultiLine(lines).substr(3);
}

// Counts the directory syncs for the lifetime of the object.
class CountedDirectorySyncs {
public:
    // Installing the hook hands back the one that was set before, which the destructor needs. The
    // hook captures this, so the object must stay where it was built; that is why copying is
    // deleted.
    CountedDirectorySyncs()
        : m_previous(platform::SetSyncFaultHook([this](platform::SyncTarget target) {
            // Syncs of other targets add nothing. Returning false makes the hook a mere observer
            // that injects no fault.
            m_nSyncs += target == platform::SyncTarget::Directory ? 1 : 0;
            return false;
        }))
    {
    }
    // Puts the former hook back, so that no later sync calls into a destroyed object.
    ~CountedDirectorySyncs() { platform::SetSyncFaultHook(m_previous); }
    CountedDirectorySyncs(const CountedDirectorySyncs&) = delete;
    CountedDirectorySyncs& operator=(const CountedDirectorySyncs&) = delete;

    int Count() const { return m_nSyncs; }

private:
    // Must stay declared before m_previous: members are initialised in declaration order, and
    // initialising m_previous installs a hook that writes to this counter.
    int m_nSyncs = 0;
    platform::SyncFaultHook m_previous;
};

// Each test gets its own listener, throttle and password store, while the password file is built
// once for the whole suite, because hashing a password is slow. Tests lay their messages out with
// Put before LogIn, since the messages and their numbers are settled at the login.
class Pop3Test : public prototest::ServiceTest {
protected:
    // "ob" is a user the splitting cases log in as, "tmp" one whose name a spool file's ending
    // spells; the empty name has an entry, but never logs in.
    static void SetUpTestSuite() { s_passwordFile.emplace({"sales", "ob", "tmp", "", "PostMaster"}, kPassword); }
    // Empties the optional when the suite ends, which also destroys the scratch directory inside
    // it, instead of leaving that to the destruction of statics at program exit.
    static void TearDownTestSuite() { s_passwordFile.reset(); }

    // The directories are made before the listener starts, so the first conversation already finds
    // both. Tests that need one of them missing or unreadable change it afterwards.
    void SetUp() override
    {
        ServiceTest::SetUp();
        MakeDirectory(mail::kMailDir);
        MakeDirectory(mail::kHistoryDir);
        m_port = Start(m_listener, kPop3Port, new CPop3Socket(store, m_passwords, m_throttle));
    }

    // Lays a message into `Mail`; a later `age` makes it a newer message.
    static void Put(const std::string& name, const std::string& content, int age)
    {
        // An ASSERT in a helper such as this leaves only the helper, not the test that called it.
        // The test runs on with the failure recorded, so the failures after it may be mere
        // consequences.
        ASSERT_TRUE(storetest::WriteFile(MailPath(name), content)) << name;
        // The time is a fixed second, so the order does not depend on how fast the files are
        // written: ages 1 and 2 become 1000001 and 1000002, and the first is the older message.
        ASSERT_TRUE(storetest::SetModifiedTime(MailPath(name), 1'000'000 + age)) << name;
    }

    // Takes the greeting off the stream. If it stayed there, every later Ask would be compared
    // with the reply to the command before it.
    void Connect(Peer& peer)
    {
        ASSERT_TRUE(peer.Connect(m_port));
        ASSERT_EQ(peer.NextLine(), kOk);
    }

    void LogIn(Peer& peer, const std::string& user)
    {
        Connect(peer);
        ASSERT_EQ(peer.Ask("USER " + user), kOk);
        ASSERT_EQ(peer.Ask("PASS " + kPassword), kOk);
    }

    // Expects the server to close after its reply. Bytes sent beyond the replies a test has read
    // would show up here at the latest.
    void Quit(Peer& peer)
    {
        EXPECT_EQ(peer.Ask("QUIT"), kOk);
        EXPECT_TRUE(peer.ClosedWithNothingMore());
    }

    // The suite's file, read afresh by each test; declared before the listener that use it.
    mail::PasswordStore m_passwords{s_passwordFile->Path()};
    // Wrong passwords are answered without the long pause, and each is forgotten before the
    // next, since its clock moves on by the throttle's memory whenever it is read: the tests of
    // the pause and of the count across conversations are the login guessing ones.
    mail::LoginThrottle::Clock::time_point m_throttleNow;
    // The += returns the time already moved on, so two successive reads are exactly kMemory apart.
    // The lambda works on m_throttleNow, which is declared first and therefore outlives the
    // throttle.
    mail::LoginThrottle m_throttle{std::chrono::milliseconds(1), [this] { return m_throttleNow += mail::LoginThrottle::kMemory; }};
    CListenSocket m_listener;
    std::uint16_t m_port = 0;

    // Optional, because it is filled only in SetUpTestSuite. The initialiser of m_passwords
    // dereferences it, so a fixture may exist only between the suite's set-up and its tear-down.
    static inline std::optional<prototest::ScratchPasswordFile> s_passwordFile;
};

// The two messages differ in size, 33 and 42 bytes, so a STAT or LIST reply shows which message is
// meant and in what order.
const std::string kFirst = "Subject: first\r\n\r\nthe older one\r\n";
const std::string kSecond = "Subject: second\r\n\r\nthe newer one, longer\r\n";

// Follows one session from the greeting to QUIT, checking both the replies and the exact sequence
// of notices the window gets.
TEST_F(Pop3Test, TypicalExchangeNumbersTheOldestMessageFirst)
{
    Put("SMP1F3A.sales", kFirst, 1);
    Put("SMP1F3B.sales", kSecond, 2);
    Put("SMP1F3C.other", "not for sales\r\n", 3);
    const std::string s1 = std::to_string(kFirst.size()), s2 = std::to_string(kSecond.size());
    // 33 + 42 = 75, so STAT must answer "+OK 2 75". The message for "other" would change both the
    // count and the sum if it were taken in.
    const std::string total = std::to_string(kFirst.size() + kSecond.size());

    Peer peer(harness);
    Connect(peer);
    EXPECT_EQ(peer.Ask("USER sales"), kOk);
    EXPECT_EQ(peer.Ask("PASS " + kPassword), kOk);
    EXPECT_EQ(peer.Ask("STAT"), "+OK 2 " + total + "\r\n");
    EXPECT_EQ(peer.AskMulti("LIST"), Listing(2, {"1 " + s1, "2 " + s2}));
    EXPECT_EQ(peer.AskMulti("RETR 1"), kOk + kFirst + ".\r\n");
    EXPECT_EQ(peer.AskMulti("RETR 2"), kOk + kSecond + ".\r\n");
    EXPECT_EQ(peer.Ask("DELE 1"), kOk);
    // Order matters here. The greeting's notice comes before the connected one, the PASS notice
    // lacks the password, a message body appears only as a trace and not as sent text, and the
    // move to History is traced before DELE is answered.
    const std::vector<Notice> expected = {
        {WM_CONV_SENT, kPop3Port, kOk},
        {WM_CONV_CONNECTED, kPop3Port, "127.0.0.1"},
        {WM_CONV_RECEIVED, kPop3Port, "USER sales"},
        {WM_CONV_SENT, kPop3Port, kOk},
        {WM_CONV_RECEIVED, kPop3Port, "PASS"},
        {WM_CONV_SENT, kPop3Port, kOk},
        {WM_CONV_RECEIVED, kPop3Port, "STAT"},
        {WM_CONV_SENT, kPop3Port, "+OK 2 " + total + "\r\n"},
        {WM_CONV_RECEIVED, kPop3Port, "LIST"},
        {WM_CONV_SENT, kPop3Port, "+OK 2\r\n"},
        {WM_CONV_SENT, kPop3Port, "1 " + s1 + "\r\n"},
        {WM_CONV_SENT, kPop3Port, "2 " + s2 + "\r\n"},
        {WM_CONV_SENT, kPop3Port, ".\r\n"},
        {WM_CONV_RECEIVED, kPop3Port, "RETR 1"},
        {WM_CONV_SENT, kPop3Port, kOk},
        {WM_CONV_TRACE, kPop3Port, "** Sending file ***"},
        {WM_CONV_SENT, kPop3Port, ".\r\n"},
        {WM_CONV_RECEIVED, kPop3Port, "RETR 2"},
        {WM_CONV_SENT, kPop3Port, kOk},
        {WM_CONV_TRACE, kPop3Port, "** Sending file ***"},
        {WM_CONV_SENT, kPop3Port, ".\r\n"},
        {WM_CONV_RECEIVED, kPop3Port, "DELE 1"},
        {WM_CONV_TRACE, kPop3Port, "File moved to History directory"},
        {WM_CONV_SENT, kPop3Port, kOk},
    };
    EXPECT_EQ(harness.window.Notices(), expected);
    EXPECT_FALSE(Exists(MailPath("SMP1F3A.sales")));
    EXPECT_EQ(ReadFile(HistoryPath("SMP1F3A.sales")), kFirst);

    // The deleted message keeps its number; the other keeps its own.
    EXPECT_EQ(peer.Ask("RETR 1"), kErr);
    // STAT leaves the deleted message out of both the count and the size: one message of 42 bytes
    // remains.
    EXPECT_EQ(peer.Ask("STAT"), "+OK 1 " + s2 + "\r\n");
    EXPECT_EQ(peer.AskMulti("LIST"), Listing(1, {"2 " + s2}));
    EXPECT_EQ(peer.AskMulti("RETR 2"), kOk + kSecond + ".\r\n");

    // Drops the notices gathered so far, so that the comparison below covers the end of the
    // conversation alone.
    harness.window.Clear();
    Quit(peer);
    const std::vector<Notice> quit = {
        {WM_CONV_RECEIVED, kPop3Port, "QUIT"},
        {WM_CONV_SENT, kPop3Port, kOk},
        {WM_CONV_DISCONNECTED, kPop3Port, ""},
    };
    EXPECT_EQ(harness.window.Notices(), quit);
}

// The command word is the first four characters and the fifth is skipped whatever it is. "USERbob"
// loses its b and names ob, while "USERS ob" leaves " ob", which is trimmed to ob.
TEST_F(Pop3Test, UserAndPassLinesAreSplitAfterTheFifthCharacter)
{
    Put("SMP1.sales", "s\r\n", 1);
    Put("SMP2.ob", "o\r\n", 2);
    struct Row {
        const char* line;
        std::string reply;
        std::optional<std::string> listed;  // the file the following login lists; none when PASS fails
    };
    // "USER" and "USER bob" are accepted although neither can log in: the server says +OK to the
    // name and refuses only at PASS, so an unknown user is not told apart at the USER step.
    const std::vector<Row> rows = {
        {"USER sales", kOk, "SMP1.sales"},
        {"user sales", kOk, "SMP1.sales"},
        {"USER  Sales  ", kOk, "SMP1.sales"},
        {"USERbob", kOk, "SMP2.ob"},
        {"USERS ob", kOk, "SMP2.ob"},
        {"USER", kOk, std::nullopt},
        {"USER bob", kOk, std::nullopt},
        {"USER a*b", kErr, "SMP1.sales"},  // refused: the user stays sales
        {"USER a/b", kErr, "SMP1.sales"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        Peer peer(harness);
        Connect(peer);
        // Sets a known user first, so that a refused line has something to leave in place. After
        // "USER a*b" the PASS still logs in sales.
        ASSERT_EQ(peer.Ask("USER sales"), kOk);
        EXPECT_EQ(peer.Ask(row.line), row.reply);
        EXPECT_EQ(peer.Ask("PASS " + kPassword), row.listed ? kOk : kErr);
        if (row.listed) {
            // The id of a plainly named message is its file name, so UIDL 1 reveals whose maildrop
            // was opened.
            EXPECT_EQ(peer.Ask("UIDL 1"), "+OK 1 " + *row.listed + "\r\n");
        }
        Quit(peer);
    }

    // However a PASS line is written, its notice is the command word as received.
    Peer peer(harness);
    Connect(peer);
    EXPECT_EQ(peer.Ask("USER sales"), kOk);
    EXPECT_EQ(peer.Ask("pass " + kPassword), kOk);
    EXPECT_EQ(peer.Ask("PASS"), kErr);
    // In "Passsecret" the fifth character is the first s of the password, so "ecret" is what gets
    // compared, and it fails.
    EXPECT_EQ(peer.Ask("Pass" + kPassword), kErr) << "the fifth character is skipped";
    const auto received = harness.window.Of(WM_CONV_RECEIVED);
    // Guards the subtraction below: end() - 4 would be undefined on a shorter vector. The notices
    // of all conversations above are in it as well, hence the last four.
    ASSERT_GE(received.size(), 4u);
    const std::vector<Notice> expected = {
        {WM_CONV_RECEIVED, kPop3Port, "USER sales"},
        {WM_CONV_RECEIVED, kPop3Port, "pass"},
        {WM_CONV_RECEIVED, kPop3Port, "PASS"},
        {WM_CONV_RECEIVED, kPop3Port, "Pass"},
    };
    EXPECT_EQ(std::vector<Notice>(received.end() - 4, received.end()), expected);
    Quit(peer);
    // Goes through the notices of the entire test, not just the last conversation, so a password
    // leaking into a notice of any kind is caught.
    for (const Notice& notice : harness.window.Notices())
        EXPECT_EQ(notice.text.find(kPassword), std::string::npos) << notice;
}

// Login state and user name have different lifetimes: a failing PASS or an accepted USER ends the
// login, while the name stays, even into the next conversation.
TEST_F(Pop3Test, LoginsFailEndAndCarryOverTheUserName)
{
    Put("SMP1.sales", "s\r\n", 1);
    Peer first(harness);
    Connect(first);
    EXPECT_EQ(first.Ask("USER sales"), kOk);
    EXPECT_EQ(first.Ask("PASS wrong"), kErr);
    EXPECT_EQ(first.Ask("STAT"), kErr);
    // No new USER is needed, because the failed PASS kept the name.
    EXPECT_EQ(first.Ask("PASS " + kPassword), kOk);
    EXPECT_EQ(first.Ask("STAT"), "+OK 1 3\r\n");
    EXPECT_EQ(first.Ask("PASS wrong"), kErr);
    EXPECT_EQ(first.Ask("STAT"), kErr) << "a failing PASS ends the login";
    EXPECT_EQ(first.Ask("PASS " + kPassword), kOk);
    EXPECT_EQ(first.Ask("USER ob"), kOk);
    EXPECT_EQ(first.Ask("STAT"), kErr) << "an accepted USER ends the login";
    // Leaves sales as the last accepted name, which the second conversation depends on. With ob
    // still set, its PASS would open another maildrop.
    EXPECT_EQ(first.Ask("USER sales"), kOk);
    Quit(first);

    // The next conversation starts logged out, but a PASS first uses the user name before.
    Peer second(harness);
    Connect(second);
    EXPECT_EQ(second.Ask("STAT"), kErr);
    EXPECT_EQ(second.Ask("RETR 1"), kErr);
    EXPECT_EQ(second.Ask("PASS " + kPassword + " "), kErr) << "the password keeps trailing white space";
    EXPECT_EQ(second.Ask("PASS " + kPassword), kOk);
    EXPECT_EQ(second.AskMulti("RETR 1"), kOk + "s\r\n.\r\n");
    Quit(second);
}

// If the second PASS listed `Mail` again, SMP2.sales would become number 1 and a client's numbers
// would point at the wrong message. It must stay number 2, with 1 still refused.
TEST_F(Pop3Test, ARepeatedPassKeepsTheSessionsMaildrop)
{
    Put("SMP1.sales", kFirst, 1);
    Put("SMP2.sales", kSecond, 2);
    Peer peer(harness);
    LogIn(peer, "sales");
    EXPECT_EQ(peer.Ask("DELE 1"), kOk);
    EXPECT_EQ(peer.Ask("PASS " + kPassword), kOk);
    EXPECT_EQ(peer.Ask("STAT"), "+OK 1 " + std::to_string(kSecond.size()) + "\r\n");
    EXPECT_EQ(peer.AskMulti("RETR 2"), kOk + kSecond + ".\r\n") << "numbers stay as they were";
    EXPECT_EQ(peer.Ask("RETR 1"), kErr);
    Quit(peer);
}

// A `Mail` that is there but cannot be read is not an empty maildrop: the login says the mailbox
// cannot be read now, the log says why, and once `Mail` is back the same session logs in.
TEST_F(Pop3Test, AMailThatCannotBeReadRefusesTheLoginInsteadOfShowingNoMessages)
{
    Put("SMP1.sales", kFirst, 1);
    // Moving the directory aside and putting a plain file under its name makes reading it fail
    // with "Not a directory", which is different from the name being absent.
    std::filesystem::rename(mail::kMailDir, "Mail.away");
    ASSERT_TRUE(storetest::WriteFile(mail::kMailDir, "a file in its place"));
    Peer peer(harness);
    Connect(peer);
    EXPECT_EQ(peer.Ask("USER sales"), kOk);
    harness.window.Clear();
    EXPECT_EQ(peer.Ask("PASS " + kPassword), "-ERR The mailbox cannot be read now\r\n");
    EXPECT_EQ(harness.window.Of(WM_CONV_ERROR),
              (std::vector<Notice>{{WM_CONV_ERROR, kPop3Port, "Can't read the mailbox: cannot read Mail: Not a directory"}}));
    EXPECT_EQ(peer.Ask("STAT"), kErr) << "not logged in";
    EXPECT_EQ(peer.Ask("LIST"), kErr);

    // The file has to go first, since a directory cannot be renamed onto a regular file.
    ASSERT_EQ(::unlink(mail::kMailDir), 0);
    std::filesystem::rename("Mail.away", mail::kMailDir);
    // The user name survived the refused login, so PASS alone is enough.
    EXPECT_EQ(peer.Ask("PASS " + kPassword), kOk);
    EXPECT_EQ(peer.Ask("STAT"), "+OK 1 " + std::to_string(kFirst.size()) + "\r\n");
    Quit(peer);
}

// Each refused line must get exactly one "-ERR" line and leave the session in step: a second reply
// line would be taken for the answer to the next command.
TEST_F(Pop3Test, RefusedCommandsChangeNothing)
{
    Put("SMP1.sales", kFirst, 1);
    Put("SMP2.sales", kSecond, 2);
    Put("SMP3.sales", "third\r\n", 3);

    Peer peer(harness);
    Connect(peer);
    EXPECT_EQ(peer.Ask("USER sales"), kOk);
    for (const char* line : {"STAT", "LIST", "LIST 1", "RETR 1", "DELE 1", "UIDL", "TOP 1 0"})
        EXPECT_EQ(peer.Ask(line), kErr) << line << " before the login";
    // These two need no maildrop, so they are accepted without a login.
    for (const char* line : {"NOOP", "RSET"})
        EXPECT_EQ(peer.Ask(line), kOk) << line << " before the login";
    EXPECT_EQ(peer.Ask("PASS " + kPassword), kOk);
    // Makes 3 a number that exists but is deleted, so the list below can tell it from 4, which was
    // never given out, and from 0, below the first number.
    ASSERT_EQ(peer.Ask("DELE 3"), kOk);

    // Covers missing, non-numeric, signed, surplus and overflowing arguments, then unknown, empty
    // and indented commands. LIST and UIDL without an argument are absent because they are valid.
    const std::vector<std::string> refused = {
        "RETR", "RETR x", "RETR 0", "RETR 4", "RETR 3", "RETR -1", "RETR 1 2", "RETR 1x", "RETR 99999999999999999999",
        "DELE", "DELE x", "DELE 0", "DELE 4", "DELE 3",
        "LIST 0", "LIST 4", "LIST 3",
        "UIDL 0", "UIDL 3", "UIDL x",
        "TOP 1", "TOP x 1", "TOP 3 1", "TOP 0 1", "TOP 1 x", "TOP 1 -1", "TOP 1 1 1",
        "XTND", "", " STAT", "\tSTAT", "STA", "TOP", "TOP1 1",
    };
    for (const std::string& line : refused)
        EXPECT_EQ(peer.Ask(line), kErr) << '"' << line << '"';
    const std::string s1 = std::to_string(kFirst.size()), s2 = std::to_string(kSecond.size());
    // Messages 1 and 2 are still listed with their sizes after all the refusals, and the checks
    // below find both files in `Mail`.
    EXPECT_EQ(peer.AskMulti("LIST"), Listing(2, {"1 " + s1, "2 " + s2}));
    EXPECT_TRUE(Exists(MailPath("SMP1.sales")));
    EXPECT_TRUE(Exists(MailPath("SMP2.sales")));
    Quit(peer);
}

TEST_F(Pop3Test, ListWithAnArgument)
{
    Put("SMP1.sales", kFirst, 1);
    Put("SMP2.sales", kSecond, 2);
    const std::string s1 = std::to_string(kFirst.size()), s2 = std::to_string(kSecond.size());
    struct Row {
        const char* line;
        std::string reply;
    };
    // A number that wrapped around would quietly select a message: 4294967297 is 2^32 + 1 and
    // 18446744073709551617 is 2^64 + 1, so both would turn into 1. They must be refused instead.
    const std::vector<Row> rows = {
        {"LIST 1", "+OK 1 " + s1 + "\r\n"},
        {"LIST 2", "+OK 2 " + s2 + "\r\n"},
        {"LIST 01", "+OK 1 " + s1 + "\r\n"},
        {"LIST  1", "+OK 1 " + s1 + "\r\n"},  // white space before the argument is dropped
        {"LIST 1 ", "+OK 1 " + s1 + "\r\n"},
        {"list 2", "+OK 2 " + s2 + "\r\n"},
        {"LIST1", Listing(2, {"1 " + s1, "2 " + s2})},  // the fifth character is skipped: no argument
        {"LIST 1 2", kErr},
        {"LIST x", kErr},
        {"LIST -1", kErr},
        {"LIST +1", kErr},
        {"LIST 3", kErr},
        {"LIST 4294967297", kErr},  // 1 beyond 32 bits
        {"LIST 18446744073709551617", kErr},
        {"LIST 99999999999999999999", kErr},
    };
    Peer peer(harness);
    LogIn(peer, "sales");
    for (const Row& row : rows) {
        // A reply is multi-line when something follows its first line end. "+OK 1 33\r\n" has it
        // at 8, and 8 + 2 equals the size of 10, so Ask is used; a listing goes on and needs
        // AskMulti to read up to the terminating line.
        const bool multiLine = row.reply.find("\r\n") + 2 < row.reply.size();
        EXPECT_EQ(multiLine ? peer.AskMulti(row.line) : peer.Ask(row.line), row.reply) << row.line;
    }
    Quit(peer);
}

// A line starting with a dot gets a second one, and a message without a final line end gets one,
// so that the terminating line stands alone. Both have to work across the edges of the read
// blocks.
TEST_F(Pop3Test, RetrStuffsDotsAndEndsTheLastLine)
{
    struct Row {
        const char* name;
        std::string stored;
        std::string sent;  // between "+OK\r\n" and the terminating ".\r\n"
    };
    // 4096 bytes is the block the file is read in.
    const std::string fill(4094, 'a');
    // The fill of 4094 bytes plus "\r\n" is 4096, so the dot opens the second block. One more a
    // puts "\r" last in the first block and "\n" first in the second. One a less makes 4093 + 2 +
    // 1 = 4096, so the dot ends the first block.
    const std::vector<Row> rows = {
        {"dot lines", "Subject: dots\r\n\r\n.\r\n..\r\n.x\r\nend\r\n", "Subject: dots\r\n\r\n..\r\n...\r\n..x\r\nend\r\n"},
        {"no final line end", "Subject: x\r\n\r\nlast", "Subject: x\r\n\r\nlast\r\n"},
        {"a lone dot last without a line end", "a\r\n.", "a\r\n..\r\n"},
        {"empty file", "", ""},
        {"a dot line first in the second block", fill + "\r\n.b\r\n", fill + "\r\n..b\r\n"},
        {"a line end cut by the block", fill + "a\r\n.b\r\n", fill + "a\r\n..b\r\n"},
        {"a dot last in the first block", fill.substr(1) + "\r\n.\r\n", fill.substr(1) + "\r\n..\r\n"},
    };
    // The ages rise with the index, so row i becomes message i + 1, the number RETR asks for
    // below.
    for (std::size_t i = 0; i < rows.size(); ++i)
        Put("SMP" + std::to_string(i + 1) + ".sales", rows[i].stored, static_cast<int>(i));
    Peer peer(harness);
    LogIn(peer, "sales");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(peer.AskMulti("RETR " + std::to_string(i + 1)), kOk + rows[i].sent + ".\r\n");
    }
    // An extra byte after an earlier reply would be read here in place of "+OK".
    EXPECT_EQ(peer.Ask("NOOP"), kOk) << "nothing was sent beyond the terminating lines";
    Quit(peer);
}

TEST_F(Pop3Test, TopSendsTheHeaderAndSomeBodyLines)
{
    Put("SMP1.sales", "H1: a\r\nH2: b\r\n\r\nl1\r\n.l2\r\nl3\r\n", 1);
    Put("SMP2.sales", "H: only a header", 2);
    struct Row {
        const char* line;
        std::string reply;
    };
    // The header's closing blank line is sent even for zero body lines. Asking for 9 of 3 lines
    // sends the 3, body dots are doubled as in RETR, and message 2, which has no blank line, gets
    // none added but does get its missing line end.
    const std::vector<Row> rows = {
        {"TOP 1 0", MultiLine({"H1: a", "H2: b", ""})},
        {"TOP 1 2", MultiLine({"H1: a", "H2: b", "", "l1", "..l2"})},
        {"top 1 9", MultiLine({"H1: a", "H2: b", "", "l1", "..l2", "l3"})},
        {"TOP 2 0", MultiLine({"H: only a header"})},
    };
    Peer peer(harness);
    LogIn(peer, "sales");
    for (const Row& row : rows)
        EXPECT_EQ(peer.AskMulti(row.line), row.reply) << row.line;
    EXPECT_EQ(peer.Ask("NOOP"), kOk);
    Quit(peer);
}

TEST_F(Pop3Test, CapaIsAnsweredBeforeTheLogin)
{
    Peer peer(harness);
    Connect(peer);
    // The list is compared whole, so a capability added to the server has to be added here too.
    EXPECT_EQ(peer.AskMulti("CAPA"), MultiLine({"USER", "UIDL", "TOP"}));
    EXPECT_EQ(peer.Ask("NOOP"), kOk);
    Quit(peer);
}

TEST_F(Pop3Test, UniqueIdsStayTheSameAcrossSessions)
{
    // The prefix "SMP4." has 5 characters and ".sales" has 6, hence the 11: 59 times n brings the
    // name to 70 characters. That is the longest name sent as its own id; the 71-character one
    // gets a made id.
    const std::string seventy = "SMP4." + std::string(70 - 11, 'n') + ".sales";
    const std::string seventyOne = "SMP5." + std::string(71 - 11, 'n') + ".sales";
    ASSERT_EQ(seventy.size(), 70u);
    ASSERT_EQ(seventyOne.size(), 71u);
    Put("SMP1.sales", "a\r\n", 1);
    Put("SMP2 x.sales", "b\r\n", 2);
    Put("SMP3 y.sales", "c\r\n", 3);
    Put(seventy, "d\r\n", 4);
    Put(seventyOne, "e\r\n", 5);

    Peer first(harness);
    LogIn(first, "sales");
    const std::string listing = first.AskMulti("UIDL");
    // Groups 1, 2 and 4 are made ids, a tilde and 32 hexadecimal digits, for the two names with a
    // space and the one that is too long. Group 3 is the 70-character name as it stands. Group 0
    // is the whole match, so ids[1] belongs to message 2.
    const std::regex form("\\+OK\r\n1 SMP1\\.sales\r\n2 (~[0-9a-f]{32})\r\n3 (~[0-9a-f]{32})\r\n4 ([^\r]+)\r\n5 (~[0-9a-f]{32})\r\n\\.\r\n");
    std::smatch ids;
    ASSERT_TRUE(std::regex_match(listing, ids, form)) << listing;
    EXPECT_NE(ids[1], ids[2]) << "two names, two ids";
    EXPECT_EQ(ids[3], seventy);
    EXPECT_EQ(first.Ask("UIDL 2"), "+OK 2 " + ids[1].str() + "\r\n");
    EXPECT_EQ(first.Ask("DELE 1"), kOk);
    EXPECT_EQ(first.AskMulti("UIDL").find("1 SMP1.sales"), std::string::npos) << "a deleted message is left out";
    Quit(first);

    // Later sessions number the messages afresh; each keeps its id.
    Peer second(harness);
    LogIn(second, "sales");
    // With the first message gone, the others each move down by one: the old number 2 is now 1,
    // yet carries the same id.
    EXPECT_EQ(second.AskMulti("UIDL"), MultiLine({"1 " + ids[1].str(), "2 " + ids[2].str(), "3 " + seventy,
                                                  "4 " + ids[4].str()}));
    Quit(second);
}

TEST_F(Pop3Test, DeleArchivesOrDeletes)
{
    struct Row {
        const char* name;
        bool history;
        const char* trace;
    };
    // The order of the rows matters: the second one removes `History` together with what the first
    // archived there, and the check after the loop relies on its still being absent.
    for (const Row row : {Row{"with History", true, "File moved to History directory"},
                          Row{"without History", false, "File deleted"}}) {
        SCOPED_TRACE(row.name);
        if (!row.history)
            std::filesystem::remove_all(mail::kHistoryDir);
        Put("SMP1.sales", kFirst, 1);
        Peer peer(harness);
        LogIn(peer, "sales");
        harness.window.Clear();
        // Created after the login, so that only syncs caused by DELE and QUIT are counted, and
        // read after Quit, when the session has ended. It is destroyed at the end of each round,
        // so each row counts from zero.
        const CountedDirectorySyncs syncs;
        EXPECT_EQ(peer.Ask("DELE 1"), kOk);
        const std::vector<Notice> expected = {
            {WM_CONV_RECEIVED, kPop3Port, "DELE 1"},
            {WM_CONV_TRACE, kPop3Port, row.trace},
            {WM_CONV_SENT, kPop3Port, kOk},
        };
        EXPECT_EQ(harness.window.Notices(), expected);
        EXPECT_FALSE(Exists(MailPath("SMP1.sales")));
        EXPECT_EQ(Exists(HistoryPath("SMP1.sales")), row.history);
        EXPECT_EQ(peer.Ask("DELE 1"), kErr) << "deleted already";
        EXPECT_EQ(peer.Ask("STAT"), "+OK 0 0\r\n");
        Quit(peer);
        // The session's end makes the moves durable: History's new entry and Mail's removal.
        EXPECT_EQ(syncs.Count(), row.history ? 2 : 1);
    }
    EXPECT_FALSE(Exists(mail::kHistoryDir)) << "deleting never makes History";
}

// A spool file is a message still coming in, or one cut off by a crash or a signal: it is
// nobody's, not even PostMaster's or that of a user whose name its ending spells.
TEST_F(Pop3Test, SpoolFilesHeldOrLeftBehindAreNoMessages)
{
    ASSERT_TRUE(storetest::WriteFile(MailPath("SMP2.TMP"), std::string(420, 'x')));
    CListenSocket smtpListener;
    // Runs a real SMTP server on the same store, so that the second spool file is one truly held
    // open by a delivery.
    const std::uint16_t smtpPort = Start(smtpListener, kSmtpPort, new CSmtpSocket(store));
    Peer sender(harness);
    ASSERT_TRUE(sender.Connect(smtpPort));
    ASSERT_EQ(sender.NextLine(), "220 Quillmoor SMTP Server ready\r\n");
    ASSERT_EQ(sender.Ask("DATA"), "354 \r\n");
    const auto spools = FilesIn(mail::kMailDir);
    // One file is the leftover written above, the other the one that DATA has just opened. Without
    // this check the sessions below might pass with no held file present.
    ASSERT_EQ(spools.size(), 2u);

    for (const char* user : {"postmaster", "tmp"}) {
        SCOPED_TRACE(user);
        Peer reader(harness);
        LogIn(reader, user);
        EXPECT_EQ(reader.Ask("STAT"), "+OK 0 0\r\n");
        EXPECT_EQ(reader.Ask("LIST 1"), kErr);
        EXPECT_EQ(reader.Ask("RETR 1"), kErr);
        EXPECT_EQ(reader.Ask("DELE 1"), kErr);
        Quit(reader);
    }
    // Neither the readers' logins nor their refused commands may remove or rename a spool file.
    EXPECT_EQ(FilesIn(mail::kMailDir), spools);

    // Once saved under its own name, the message is there, and only it.
    sender.SendLine("held");
    ASSERT_EQ(sender.Ask("."), "250 OK\r\n");
    Peer later(harness);
    LogIn(later, "postmaster");
    // "held" plus its line end is 6 bytes. The leftover of 420 bytes is still not counted.
    EXPECT_EQ(later.Ask("STAT"), "+OK 1 6\r\n");
    EXPECT_EQ(later.AskMulti("RETR 1"), kOk + "held\r\n.\r\n");
    Quit(later);
    EXPECT_EQ(sender.Ask("QUIT"), "221 Closing\r\n");
}

TEST_F(Pop3Test, AMessageRemovedAfterTheLoginIsRefused)
{
    Put("SMP1.sales", kFirst, 1);
    Put("SMP2.sales", kSecond, 2);
    Peer peer(harness);
    LogIn(peer, "sales");
    // Takes the file away behind the session's back. The session still has number 1 from its
    // login, so the loss is noticed only when a command goes to the file.
    ASSERT_EQ(::unlink(MailPath("SMP1.sales").c_str()), 0);
    harness.window.Clear();
    EXPECT_EQ(peer.Ask("RETR 1"), kErr);
    // Nothing was deleted by this session, so it does not say it was.
    EXPECT_EQ(peer.Ask("DELE 1"), kErr);
    EXPECT_EQ(harness.window.Of(WM_CONV_ERROR), (std::vector<Notice>{
                                                    {WM_CONV_ERROR, kPop3Port, "Can't open file"},
                                                    {WM_CONV_ERROR, kPop3Port, "Can't delete file: Mail/SMP1.sales is gone"},
                                                }));
    EXPECT_FALSE(Exists(HistoryPath("SMP1.sales")));
    // One vanished file must not spoil the session: message 2 keeps its number and can still be
    // fetched.
    EXPECT_EQ(peer.AskMulti("RETR 2"), kOk + kSecond + ".\r\n");
    Quit(peer);
}

// By the time the read fails, "+OK" has gone out and cannot be taken back. Leaving out the
// terminating line and closing is what tells the client that the message is incomplete.
TEST_F(Pop3Test, AMessageThatCannotBeReadToItsEndIsNotMadeToLookComplete)
{
    Put("SMP1.sales", kFirst, 1);
    Peer peer(harness);
    LogIn(peer, "sales");
    harness.window.Clear();
    {
        // The file opens, and its first read fails as a failing disk would.
        const platform::ReadFaultHook previous = platform::SetReadFaultHook([] { return true; });
        EXPECT_EQ(peer.AskMulti("RETR 1"), kOk) << "no terminating line after a failed read";
        EXPECT_TRUE(peer.ClosedWithNothingMore());
        // The hook is global, so it is put back before the test goes on; otherwise every later
        // read through it would fail as well.
        platform::SetReadFaultHook(previous);
    }
    // There is no sent notice for ".\r\n", and the disconnect follows the error without any QUIT
    // from the client.
    const std::vector<Notice> expected = {
        {WM_CONV_RECEIVED, kPop3Port, "RETR 1"},
        {WM_CONV_SENT, kPop3Port, kOk},
        {WM_CONV_TRACE, kPop3Port, "** Sending file ***"},
        {WM_CONV_ERROR, kPop3Port, "Failed to read file"},
        {WM_CONV_DISCONNECTED, kPop3Port, ""},
    };
    EXPECT_EQ(harness.window.Notices(), expected);
}

TEST_F(Pop3Test, OnlyRegularFilesAreMessages)
{
    Put("SMP1.sales", kFirst, 1);
    ASSERT_TRUE(storetest::WriteFile("outside", "not mail"));
    // A link's target is resolved from the directory that holds the link, so "../outside" in
    // `Mail` means the file written just above.
    ASSERT_EQ(::symlink("../outside", MailPath("SMP2.sales").c_str()), 0);
    ASSERT_EQ(::mkfifo(MailPath("SMP3.sales").c_str(), 0600), 0);  // an open for reading would wait
    MakeDirectory(MailPath("SMP4.sales").c_str());
    Peer peer(harness);
    LogIn(peer, "sales");
    // Four entries end in ".sales", but only the regular file is counted; the link, the FIFO and
    // the directory are left out.
    EXPECT_EQ(peer.Ask("STAT"), "+OK 1 " + std::to_string(kFirst.size()) + "\r\n");

    // Something else put under a listed name after the login is neither read nor archived.
    const struct {
        const char* row;
        std::function<void(const std::string&)> replace;
    } rows[] = {
        {"symbolic link", [](const std::string& path) { ASSERT_EQ(::symlink("../outside", path.c_str()), 0); }},
        {"FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
        {"directory", [](const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.row);
        const std::string path = MailPath("SMP1.sales");
        // Clears away the previous round's replacement, which may be a directory that a plain
        // unlink could not remove. For a symbolic link it removes the link and not its target.
        std::filesystem::remove_all(path);
        row.replace(path);
        harness.window.Clear();
        // With the FIFO in place, an open that waited for a writer would hang here instead of
        // being refused.
        EXPECT_EQ(peer.Ask("RETR 1"), kErr);
        EXPECT_EQ(peer.Ask("DELE 1"), kErr);
        EXPECT_EQ(harness.window.Of(WM_CONV_ERROR),
                  (std::vector<Notice>{{WM_CONV_ERROR, kPop3Port, "Can't open file"},
                                       {WM_CONV_ERROR, kPop3Port, "Can't delete file: Mail/SMP1.sales is not a regular file"}}));
    }
    // Neither reading nor deleting through the link reached its target, and nothing was moved to
    // `History` under the message's name.
    EXPECT_EQ(storetest::ReadFile("outside"), "not mail");
    EXPECT_TRUE(FilesIn(mail::kHistoryDir).empty());
    EXPECT_EQ(peer.Ask("QUIT"), kOk);
}

}  // namespace
