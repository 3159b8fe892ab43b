#include "mail/MailStore.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "mail/ArchiveOutcome.h"
#include "mail/PlainName.h"
#include "mail/SpoolFile.h"
#include "mail/StoreFixture.h"
#include "platform/FileSystem.h"
#include "support/ValueOf.h"

namespace {

using storetest::ArchiveOutcome;
using storetest::Exists;
using storetest::ReadFile;
using storetest::SetModifiedTime;
using storetest::StoreTest;
using storetest::WriteFile;
using Names = std::vector<std::string>;

// The longest name accepted has 247 bytes. The empty name is plain too, as a message may have an
// empty recipient.
TEST(PlainNameTest, RefusesSeparatorsWildcardsZeroBytesAndOverlongNames)
{
    // The name with the zero byte is built with an explicit length of 3; from the bare literal it
    // would end at the zero and be tested as "a".
    const struct {
        std::string name;
        bool plain;
    } rows[] = {
        {"sales", true},
        {"", true},
        {"joe.smith", true},
        {"with space", true},
        {"a\\b", false},
        {"a/b", false},
        {"a:b", false},
        {"a*b", false},
        {"a?b", false},
        {std::string("a\0b", 3), false},
        {std::string(247, 'x'), true},
        {std::string(248, 'x'), false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(mail::IsPlainName(row.name), row.plain) << "name of " << row.name.size() << " bytes: " << row.name;
}

// The recipient's case, inner dots and inner spaces are kept; only dots and spaces at the end go.
// If nothing is left, as with ". ", the dot before the recipient goes as well and the name is the
// bare stem.
TEST(MessageNameTest, SpoolPathLessTmpPlusRecipientWithoutTrailingDotsAndSpaces)
{
    const struct {
        const char* spool;
        const char* recipient;
        const char* expected;
    } rows[] = {
        {"Mail/SMP1F3A.TMP", "sales", "Mail/SMP1F3A.sales"},
        {"Mail/SMP1F3A.TMP", "sales.", "Mail/SMP1F3A.sales"},
        {"Mail/SMP1F3A.TMP", "sales ", "Mail/SMP1F3A.sales"},
        {"Mail/SMP1F3A.TMP", "sales. .", "Mail/SMP1F3A.sales"},
        {"Mail/SMP1F3A.TMP", "", "Mail/SMP1F3A"},
        {"Mail/SMP1F3A.TMP", ". ", "Mail/SMP1F3A"},
        {"Mail/SMP1F3A.TMP", "joe.smith", "Mail/SMP1F3A.joe.smith"},
        {"Mail/SMP1F3A.TMP", "a b", "Mail/SMP1F3A.a b"},
        {"Mail/SMP1.TMP", "Sales", "Mail/SMP1.Sales"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(mail::MailStore::MessageNameFor(row.spool, row.recipient), row.expected)
            << row.spool << " + '" << row.recipient << "'";
    EXPECT_EQ(mail::MailStore::MessagePath("SMP1F3A.sales"), "Mail/SMP1F3A.sales");
}

TEST_F(StoreTest, ListingRuleForEveryKindOfUser)
{
    MakeStoreDirectories();
    // Created in name order but aged otherwise: the listing must follow the times.
    const struct {
        const char* name;
        std::time_t modified;
    } files[] = {
        {"SMP1.sales", 500},  {"SMP2.Sales", 100},     {"SMP3.team.sales", 300}, {"SMP4.salesman", 200},
        {"SMP5", 400},        {"SMP6.TMP", 600},       {"SMP7.joe.smith", 700},  {"SMP8.SALES", 800},
        {"SMP8.sales", 800},  {"x.sales", 50},         {"SMPA.tmp", 900},
    };
    for (const auto& file : files) {
        const std::string path = mail::MailStore::MessagePath(file.name);
        ASSERT_TRUE(WriteFile(path, "")) << path;
        ASSERT_TRUE(SetModifiedTime(path, file.modified)) << path;
    }
    ASSERT_EQ(::mkdir("Mail/SMP9.sales", 0700), 0);  // a directory is never a message
    ASSERT_EQ(::mkdir("Mail/SMP9", 0700), 0);

    // SMP6.TMP is a spool file: no one's message, not even PostMaster's or tmp's.
    const Names everything = {"x.sales", "SMP2.Sales",     "SMP4.salesman", "SMP3.team.sales", "SMP5",
                              "SMP1.sales", "SMP7.joe.smith", "SMP8.SALES",    "SMP8.sales",      "SMPA.tmp"};
    const Names forSales = {"x.sales", "SMP2.Sales", "SMP3.team.sales", "SMP1.sales", "SMP8.SALES", "SMP8.sales"};
    const struct {
        const char* user;
        Names expected;
    } rows[] = {
        {"PostMaster", everything},
        {"postmaster", everything},
        {"POSTMASTER", everything},
        {"sales", forSales},
        {"SALES", forSales},
        {"salesman", {"SMP4.salesman"}},
        {"", {"SMP5"}},
        {"tmp", {"SMPA.tmp"}},
        {"TMP", {"SMPA.tmp"}},
        {"smith", {"SMP7.joe.smith"}},
        {"joe.smith", {"SMP7.joe.smith"}},
        {"joe", {}},
        {"ales", {}},
        {"team", {}},
        {"nobody", {}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(testsupport::ValueOf(store.ListMessages(row.user)), row.expected) << "user '" << row.user << "'";
}

TEST_F(StoreTest, ListingWithoutMailIsEmptyAndCreatesNothing)
{
    EXPECT_TRUE(testsupport::ValueOf(store.ListMessages("PostMaster")).empty());
    EXPECT_TRUE(testsupport::ValueOf(store.ListMessages("sales")).empty());
    EXPECT_FALSE(Exists(mail::kMailDir));
    EXPECT_FALSE(Exists(mail::kHistoryDir));
}

TEST_F(StoreTest, SpoolFilesAreNewEmptyAndWellNamed)
{
    MakeStoreDirectories();
    Names seen;
    for (int i = 0; i < 20; ++i) {
        const auto path = NewSpoolFile();
        ASSERT_TRUE(path);
        const std::string name = path->substr(5);
        EXPECT_EQ(path->substr(0, 5), "Mail/") << *path;
        EXPECT_EQ(name.substr(0, 3), "SMP") << *path;
        ASSERT_TRUE(name.ends_with(".TMP")) << *path;
        const std::string digits = name.substr(3, name.size() - 7);
        EXPECT_TRUE(digits.size() >= 1 && digits.size() <= 4 && digits.front() != '0' &&
                    digits.find_first_not_of("0123456789ABCDEF") == std::string::npos)
            << *path;
        EXPECT_EQ(testsupport::ValueOf(store.MessageSize(name)), 0u) << *path;
        EXPECT_EQ(std::ranges::find(seen, name), seen.end()) << *path;
        seen.push_back(name);
    }
}

// The store does not create Mail when it is missing; naming fails and leaves the disk as it was.
TEST_F(StoreTest, SpoolNamingFailsWithoutMail)
{
    EXPECT_EQ(NewSpoolFile(), std::nullopt);
    EXPECT_FALSE(Exists(mail::kMailDir));
}

// A stem is taken whatever follows it, in either directory, and even with nothing behind it.
TEST_F(StoreTest, SpoolNumbersNeverReuseAStemFoundInMailOrHistory)
{
    MakeStoreDirectories();
    const Names present = {"Mail/SMP1.sales", "Mail/SMP2", "Mail/SMP3.TMP", "History/SMP4.old", "History/SMP5"};
    for (const std::string& path : present)
        ASSERT_TRUE(WriteFile(path, "taken"));
    for (int i = 0; i < 50; ++i) {
        const auto path = NewSpoolFile();
        ASSERT_TRUE(path);
        // The dot at the end matters: without it SMP1 would also match a fresh name such as
        // SMP1A.TMP.
        for (const char* stem : {"SMP1.", "SMP2.", "SMP3.", "SMP4.", "SMP5."})
            EXPECT_FALSE(path->starts_with(std::string("Mail/") + stem)) << *path;
    }
}

TEST_F(StoreTest, SpoolNamingPassesOverFilesAddedByHand)
{
    MakeStoreDirectories();
    ASSERT_TRUE(NewSpoolFile());  // the store has now read the directories
    Names handMade;
    // Occupies the numbers 1 to 768 without the store's knowledge, so it must find out from the
    // disk that a number is gone.
    for (unsigned number = 1; number <= 0x300; ++number) {
        char path[32];
        std::snprintf(path, sizeof path, "Mail/SMP%X.TMP", number);
        // Passes over the spool file the store has just made, which must be neither overwritten
        // nor recorded as made by hand.
        if (!Exists(path)) {
            ASSERT_TRUE(WriteFile(path, "by hand"));
            handMade.push_back(path);
        }
    }
    for (int i = 0; i < 5; ++i) {
        const auto path = NewSpoolFile();
        ASSERT_TRUE(path);
        EXPECT_EQ(std::ranges::find(handMade, *path), handMade.end()) << *path;
        EXPECT_EQ(ReadFile(*path), "");
    }
    for (const std::string& path : handMade)
        ASSERT_EQ(ReadFile(path), "by hand") << path;
}

// Stems have up to four hex digits, so 0xFFFF is the last number. With all 65535 archived, the
// store has to take a used stem and must still keep clear of what waits in Mail.
TEST_F(StoreTest, SpoolNamingReusesStemsOnlyWhenNoFreshOneIsLeft)
{
    MakeStoreDirectories();
    // Every stem is archived already; SMP1 and SMP2 also have spool files left behind.
    for (unsigned number = 1; number <= 0xFFFF; ++number) {
        char path[32];
        std::snprintf(path, sizeof path, "History/SMP%X.x", number);
        ASSERT_TRUE(WriteFile(path, "")) << path;
    }
    ASSERT_TRUE(WriteFile("Mail/SMP1.TMP", "left behind"));
    ASSERT_TRUE(WriteFile("Mail/SMP2.TMP", "left behind"));
    // These two files have no .TMP of their own, so SMP3.TMP and SMP4.TMP could be created. Only
    // the recipients passed to NewSpoolFile show that saving under those numbers would collide.
    ASSERT_TRUE(WriteFile("Mail/SMP3.sales", "waiting"));
    ASSERT_TRUE(WriteFile("Mail/SMP4.team", "waiting"));

    // Numbers that lead to a recipient's waiting message are passed over as well.
    const auto first = NewSpoolFile({"team", "sales"});
    ASSERT_TRUE(first);
    for (const char* taken : {"Mail/SMP1.TMP", "Mail/SMP2.TMP", "Mail/SMP3.TMP", "Mail/SMP4.TMP"})
        EXPECT_NE(*first, taken);
    EXPECT_EQ(ReadFile(*first), "");
    EXPECT_EQ(ReadFile("Mail/SMP1.TMP"), "left behind");
    EXPECT_EQ(ReadFile("Mail/SMP2.TMP"), "left behind");
    // Saves for both recipients to prove that the chosen number was free for each of them, not
    // just for the spool file.
    ASSERT_TRUE(store.SaveMessage(*first, {"team", "sales"}));
    EXPECT_EQ(ReadFile("Mail/SMP3.sales"), "waiting");
    EXPECT_EQ(ReadFile("Mail/SMP4.team"), "waiting");
}

TEST_F(StoreTest, EveryNameOfARecipientTakenRefusesItsMessagesWithoutLeftovers)
{
    MakeStoreDirectories();
    for (unsigned number = 1; number <= 0xFFFF; ++number) {
        char path[32];
        std::snprintf(path, sizeof path, "Mail/SMP%X.sales", number);
        ASSERT_TRUE(WriteFile(path, "")) << path;
    }
    mail::SpoolFile file;
    EXPECT_FALSE(store.CreateSpoolFile(file, {"sales"}));
    EXPECT_FALSE(file.IsOpen());

    // A spool file made before the recipient was known cannot be saved for it: it goes.
    const auto spool = NewSpoolFile();
    ASSERT_TRUE(spool);
    EXPECT_FALSE(store.SaveMessage(*spool, {"sales"}));
    EXPECT_FALSE(Exists(*spool));
    EXPECT_EQ(testsupport::ValueOf(store.ListMessages("tmp")), Names{});
    EXPECT_EQ(testsupport::ValueOf(store.ListMessages("PostMaster")).size(), 0xFFFFu);
}

// With a message for sales under every number, each message for sales is refused and each for
// anyone else is saved, at once: looking at every number's names on disk took a sixth of a
// second per message, with the whole program waiting. A name archived is free again.
TEST_F(StoreTest, AFullStoreAnswersEachMessageAtOnce)
{
    MakeStoreDirectories();
    for (unsigned number = 1; number <= 0xFFFF; ++number) {
        char path[32];
        std::snprintf(path, sizeof path, "Mail/SMP%X.sales", number);
        ASSERT_TRUE(WriteFile(path, "")) << path;
    }
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 200; ++i) {
        mail::SpoolFile file;
        ASSERT_FALSE(store.CreateSpoolFile(file, {"sales"})) << i;
        const auto spool = NewSpoolFile({"team"});
        ASSERT_TRUE(spool) << i;
        ASSERT_TRUE(store.SaveMessage(*spool, {"team"})) << i;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took.count(), 5.0);
    std::printf("200 messages refused and 200 saved beside a full store in %.3f s\n", took.count());
    EXPECT_EQ(testsupport::ValueOf(store.ListMessages("team")).size(), 200u);

    ASSERT_EQ(ArchiveOutcome(store.Archive("SMP5.sales")), "moved");
    const auto spool = NewSpoolFile({"sales"});
    ASSERT_EQ(spool, "Mail/SMP5.TMP");
    ASSERT_TRUE(store.SaveMessage(*spool, {"sales"}));
    EXPECT_EQ(testsupport::ValueOf(store.ListMessages("sales")).size(), 0xFFFFu);
}

TEST_F(StoreTest, SaveMessageGivesEachRecipientOneName)
{
    const struct {
        const char* row;
        Names recipients;
        Names expectedNames;  // in `Mail`, after the spool file's stem
    } rows[] = {
        {"empty list", {}, {""}},
        {"empty recipient", {""}, {""}},
        {"one", {"sales"}, {".sales"}},
        {"trailing dot and space", {"sales. "}, {".sales"}},
        {"two", {"sales", "joe.smith"}, {".sales", ".joe.smith"}},
        {"same but for case", {"sales", "SALES", "sales.", "Sales "}, {".sales"}},
        {"empty and named", {"", "team"}, {"", ".team"}},
    };
    for (const auto& row : rows) {
        store.Reset();
        std::filesystem::remove_all(mail::kMailDir);
        ASSERT_EQ(::mkdir(mail::kMailDir, 0700), 0);
        const auto spool = NewSpoolFile();
        ASSERT_TRUE(spool) << row.row;
        ASSERT_TRUE(WriteFile(*spool, "Subject: hi\r\n")) << row.row;
        const std::string stem = spool->substr(5, spool->size() - 5 - 4);

        EXPECT_TRUE(store.SaveMessage(*spool, row.recipients)) << row.row;
        EXPECT_FALSE(Exists(*spool)) << row.row;
        Names expected;
        for (const std::string& suffix : row.expectedNames)
            expected.push_back(stem + suffix);
        Names listed = testsupport::ValueOf(store.ListMessages("PostMaster"));
        std::ranges::sort(listed);
        std::ranges::sort(expected);
        EXPECT_EQ(listed, expected) << row.row;
        for (const std::string& name : expected)
            EXPECT_EQ(ReadFile(mail::MailStore::MessagePath(name)), "Subject: hi\r\n") << row.row << ": " << name;
    }
}

TEST_F(StoreTest, SaveMessageIsAllOrNothing)
{
    const struct {
        const char* row;
        Names recipients;
    } rows[] = {
        {"not a plain name", {"sales", "a/b"}},
        {"a name that is the spool file", {"sales", "TMP"}},
    };
    for (const auto& row : rows) {
        store.Reset();
        std::filesystem::remove_all(mail::kMailDir);
        ASSERT_EQ(::mkdir(mail::kMailDir, 0700), 0);
        const auto spool = NewSpoolFile();
        ASSERT_TRUE(spool) << row.row;
        ASSERT_TRUE(WriteFile(*spool, "body")) << row.row;

        EXPECT_FALSE(store.SaveMessage(*spool, row.recipients)) << row.row;
        EXPECT_EQ(testsupport::ValueOf(store.ListMessages("PostMaster")), Names{}) << row.row;
        EXPECT_EQ(ReadFile(*spool), "body") << row.row;
    }
}

// Files put into `Mail` by hand after the store read it: a save that finds one of its names
// taken is made under a new number, and never leaves a copy of the message behind.
TEST_F(StoreTest, SaveOntoANameTakenByHandMovesToANewNumber)
{
    const struct {
        const char* row;
        Names recipients;
        const char* taken;  // under the spool file's own stem
    } rows[] = {
        {"only name taken", {"sales"}, ".sales"},
        {"first of three taken", {"sales", "team", "joe"}, ".sales"},
        {"middle of three taken", {"sales", "team", "joe"}, ".team"},
        {"last of three taken", {"sales", "team", "joe"}, ".joe"},
        {"empty recipient", {}, ""},
    };
    for (const auto& row : rows) {
        store.Reset();
        std::filesystem::remove_all(mail::kMailDir);
        ASSERT_EQ(::mkdir(mail::kMailDir, 0700), 0);
        const auto spool = NewSpoolFile(row.recipients);
        ASSERT_TRUE(spool) << row.row;
        ASSERT_TRUE(WriteFile(*spool, "body")) << row.row;
        const std::string stem = spool->substr(5, spool->size() - 5 - 4);
        const std::string handMade = stem + row.taken;
        ASSERT_TRUE(WriteFile("Mail/" + handMade, "by hand")) << row.row;

        ASSERT_TRUE(store.SaveMessage(*spool, row.recipients)) << row.row;
        EXPECT_FALSE(Exists(*spool)) << row.row;
        EXPECT_EQ(ReadFile("Mail/" + handMade), "by hand") << row.row;
        Names saved = testsupport::ValueOf(store.ListMessages("PostMaster"));
        std::erase(saved, handMade);
        ASSERT_EQ(saved.size(), std::max<std::size_t>(row.recipients.size(), 1)) << row.row;
        for (const std::string& name : saved) {
            EXPECT_FALSE(name.starts_with(stem + ".") || name == stem) << row.row << ": " << name;
            EXPECT_EQ(name.substr(0, name.find('.')), saved.front().substr(0, saved.front().find('.'))) << row.row;
            EXPECT_EQ(ReadFile("Mail/" + name), "body") << row.row << ": " << name;
        }
    }
}

TEST_F(StoreTest, MessagesGoIntoMailAsItIsNowAfterItWasReplaced)
{
    MakeStoreDirectories();
    EXPECT_EQ(testsupport::ValueOf(store.PendingCount()), 0);
    const auto save = [&](const char* body) {
        mail::SpoolFile file;
        const auto spool = store.CreateSpoolFile(file, {"sales"});
        return spool && file.WriteLine(body) && file.Close() && store.SaveMessage(*spool, {"sales"});
    };
    ASSERT_TRUE(save("first"));

    // Replaced between two conversations: the count after the first one notices.
    ASSERT_EQ(::rename(mail::kMailDir, "OldMail"), 0);
    ASSERT_EQ(::mkdir(mail::kMailDir, 0700), 0);
    EXPECT_EQ(testsupport::ValueOf(store.PendingCount()), 0);
    ASSERT_TRUE(save("second"));
    const Names second = testsupport::ValueOf(store.ListMessages("sales"));
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(ReadFile("Mail/" + second[0]), "second\r\n");

    // Replaced within one conversation: the message under way cannot be saved (its spool file is
    // in the old directory), the next one is.
    ASSERT_EQ(::rename(mail::kMailDir, "OlderMail"), 0);
    ASSERT_EQ(::mkdir(mail::kMailDir, 0700), 0);
    EXPECT_FALSE(save("third"));
    ASSERT_TRUE(save("fourth"));
    const Names fourth = testsupport::ValueOf(store.ListMessages("sales"));
    ASSERT_EQ(fourth.size(), 1u);
    EXPECT_EQ(ReadFile("Mail/" + fourth[0]), "fourth\r\n");
}

TEST_F(StoreTest, HeldSpoolFileCannotBeSavedReadArchivedOrDeleted)
{
    MakeStoreDirectories();
    mail::SpoolFile file;
    const auto spool = store.CreateSpoolFile(file);
    ASSERT_TRUE(spool);
    const std::string name = spool->substr(5);
    ASSERT_TRUE(file.WriteLine("line"));

    EXPECT_FALSE(store.SaveMessage(*spool, {"sales"}));
    EXPECT_FALSE(platform::OpenForReading(*spool));
    EXPECT_FALSE(store.Archive(name));
    EXPECT_FALSE(store.DeleteSpoolFile(*spool));
    EXPECT_TRUE(Exists(*spool));
    EXPECT_EQ(testsupport::ValueOf(store.ListMessages("PostMaster")), Names{});
    EXPECT_FALSE(Exists("History/" + name));

    ASSERT_TRUE(file.Close());
    EXPECT_TRUE(store.SaveMessage(*spool, {"sales"}));
}

TEST_F(StoreTest, ArchivingMovesOrDeletes)
{
    const struct {
        const char* row;
        bool history;
        const char* archivedBefore;  // content of an older History/SMP1.sales, if any
        const char* expected;
    } rows[] = {
        {"into History", true, nullptr, "moved"},
        {"replacing an older archived file", true, "older", "moved"},
        {"without History", false, nullptr, "deleted"},
    };
    for (const auto& row : rows) {
        std::filesystem::remove_all(mail::kMailDir);
        std::filesystem::remove_all(mail::kHistoryDir);
        ASSERT_EQ(::mkdir(mail::kMailDir, 0700), 0);
        if (row.history) {
            ASSERT_EQ(::mkdir(mail::kHistoryDir, 0700), 0);
        }
        if (row.archivedBefore) {
            ASSERT_TRUE(WriteFile("History/SMP1.sales", row.archivedBefore));
        }
        ASSERT_TRUE(WriteFile("Mail/SMP1.sales", "message"));

        EXPECT_EQ(ArchiveOutcome(store.Archive("SMP1.sales")), row.expected) << row.row;
        EXPECT_FALSE(Exists("Mail/SMP1.sales")) << row.row;
        EXPECT_EQ(Exists(mail::kHistoryDir), row.history) << row.row;
        if (row.history) {
            EXPECT_EQ(ReadFile("History/SMP1.sales"), "message") << row.row;
        }
    }
}

TEST_F(StoreTest, ArchivingWhatIsNotAMessageFails)
{
    MakeStoreDirectories();
    ASSERT_TRUE(WriteFile("outside", "keep"));
    ASSERT_EQ(::mkdir("Mail/sub", 0700), 0);
    for (const char* name : {"missing", "", ".", "..", "../outside", "sub"})
        EXPECT_FALSE(store.Archive(name)) << "'" << name << "'";
    EXPECT_EQ(ReadFile("outside"), "keep");
    EXPECT_TRUE(Exists("Mail/sub"));
}

TEST_F(StoreTest, MessageSizeInBytes)
{
    MakeStoreDirectories();
    ASSERT_TRUE(WriteFile("Mail/SMP1.sales", "12345\r\n"));
    ASSERT_TRUE(WriteFile("outside", "x"));
    ASSERT_EQ(::mkdir("Mail/SMP2.sales", 0700), 0);
    EXPECT_EQ(testsupport::ValueOf(store.MessageSize("SMP1.sales")), 7u);
    // No message bears these names: the listing passes them over.
    for (const char* name : {"missing", "../outside", "SMP2.sales"})
        EXPECT_TRUE(store.MessageSize(name).FailedAs(platform::Failure::Kind::Missing)) << name;
}

TEST_F(StoreTest, MessageGoesFromSpoolToWaitingToArchived)
{
    MakeStoreDirectories();
    mail::SpoolFile file;
    const auto spool = store.CreateSpoolFile(file, {"sales"});
    ASSERT_TRUE(spool);
    const std::string name = mail::MailStore::MessageNameFor(*spool, "sales").substr(5);
    EXPECT_EQ(testsupport::ValueOf(store.ListMessages("tmp")), Names{});
    EXPECT_EQ(testsupport::ValueOf(store.ListMessages("PostMaster")), Names{});

    ASSERT_TRUE(file.WriteLine("Subject: hello"));
    ASSERT_TRUE(file.Close());
    ASSERT_TRUE(store.SaveMessage(*spool, {"sales"}));
    EXPECT_EQ(testsupport::ValueOf(store.ListMessages("tmp")), Names{});
    EXPECT_EQ(testsupport::ValueOf(store.ListMessages("SALES")), Names{name});

    EXPECT_EQ(ArchiveOutcome(store.Archive(name)), "moved");
    EXPECT_EQ(testsupport::ValueOf(store.ListMessages("PostMaster")), Names{});
    EXPECT_EQ(ReadFile("History/" + name), "Subject: hello\r\n");
}

}  // namespace
