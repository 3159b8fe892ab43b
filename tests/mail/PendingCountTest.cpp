/*
 * Tests how the store counts waiting messages in the Mail directory and how it announces that the
 * count may have changed. The first tests compare PendingCount with the directory after each
 * change, whether made through the store or directly with system calls. The later ones run an
 * event loop, because notices set with SetMailDirNotice arrive from there, and the callback then
 * asks for the count itself.
 */
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "mail/ArchiveOutcome.h"
#include "mail/StoreFixture.h"
#include "support/EventHarness.h"
#include "support/ValueOf.h"

namespace {

using storetest::Exists;
using storetest::StoreTest;
using storetest::WriteFile;

TEST_F(StoreTest, MissingMailCountsNothingUntilBothDirectoriesAreCreated)
{
    // Without the directory the count is a failure of kind Missing, not 0, and asking for it must
    // not create the directory.
    EXPECT_TRUE(store.PendingCount().FailedAs(platform::Failure::Kind::Missing));
    EXPECT_FALSE(Exists(mail::kMailDir));
    store.CreateDirectories();
    EXPECT_TRUE(Exists(mail::kMailDir));
    EXPECT_TRUE(Exists(mail::kHistoryDir));

    EXPECT_EQ(testsupport::ValueOf(store.PendingCount()), 0);
    EXPECT_TRUE(NewSpoolFile());
    EXPECT_EQ(testsupport::ValueOf(store.PendingCount()), 0);  // a spool file is no message
}

TEST_F(StoreTest, MailWithoutHistoryStaysSo)
{
    ASSERT_EQ(::mkdir(mail::kMailDir, 0700), 0);
    ASSERT_TRUE(WriteFile("Mail/SMP1.sales", ""));
    EXPECT_EQ(testsupport::ValueOf(store.PendingCount()), 1);
    // With no History to move it to, archiving deletes the message, and History is not created on
    // the way.
    EXPECT_EQ(storetest::ArchiveOutcome(store.Archive("SMP1.sales")), "deleted");
    EXPECT_EQ(testsupport::ValueOf(store.PendingCount()), 0);
    EXPECT_FALSE(Exists(mail::kHistoryDir));
}

TEST_F(StoreTest, CountFollowsTheStoreAndChangesMadeByHand)
{
    MakeStoreDirectories();
    ASSERT_TRUE(WriteFile("Mail/SMP1.sales", ""));
    // Of the four entries made here, the message, the directory, the link and the spool file, only
    // the message counts.
    ASSERT_EQ(::mkdir("Mail/sub", 0700), 0);
    ASSERT_EQ(::symlink("SMP1.sales", "Mail/link"), 0);
    ASSERT_TRUE(WriteFile("Mail/SMP2.TMP", "cut off"));
    EXPECT_EQ(testsupport::ValueOf(store.PendingCount()), 1);  // only regular files count, and no spool file

    // The steps share these strings and build on each other, so their order matters. The substr
    // call drops the five characters of "Mail/" and the four of ".TMP": a spool file
    // "Mail/SMP2.TMP" of 13 characters gives substr(5, 4), "SMP2", and the saved message is
    // "SMP2.team".
    std::string spool, saved;
    const struct {
        const char* step;
        std::function<void()> change;
        // The total after the step, not the change it makes. It starts at 1 with SMP1.sales; one
        // recipient makes 2, two more make 4 as each gets a file, and archiving leaves 3. At the
        // end only the messages for "a" and "b" remain.
        int expected;
    } steps[] = {
        {"spool file created", [&] { spool = NewSpoolFile().value_or(""); }, 1},
        {"saved", [&] { ASSERT_TRUE(store.SaveMessage(spool, {"team"})); saved = spool.substr(5, spool.size() - 9) + ".team"; }, 2},
        {"saved for two", [&] { spool = NewSpoolFile().value_or(""); ASSERT_TRUE(store.SaveMessage(spool, {"a", "b"})); }, 4},
        {"archived", [&] { ASSERT_EQ(storetest::ArchiveOutcome(store.Archive(saved)), "moved"); }, 3},
        {"spool file deleted", [&] { spool = NewSpoolFile().value_or(""); ASSERT_TRUE(store.DeleteSpoolFile(spool)); }, 3},
        {"spool file left by hand", [] { ASSERT_TRUE(WriteFile("Mail/SMP7.TMP", "")); }, 3},
        {"file added by hand", [] { ASSERT_TRUE(WriteFile("Mail/hand", "")); }, 4},
        {"file removed by hand", [] { ASSERT_EQ(::unlink("Mail/SMP1.sales"), 0); }, 3},
        {"renamed over another by hand", [] { ASSERT_TRUE(WriteFile("Mail/y", "")); ASSERT_EQ(::rename("Mail/y", "Mail/hand"), 0); }, 3},
        {"directory added", [] { ASSERT_EQ(::mkdir("Mail/sub2", 0700), 0); }, 3},
        {"link and FIFO added", [] { ASSERT_EQ(::symlink("hand", "Mail/link2"), 0); ASSERT_EQ(::mkfifo("Mail/fifo", 0600), 0); }, 3},
        {"message replaced by a link", [] { ASSERT_EQ(::symlink("x", "Mail/l"), 0); ASSERT_EQ(::rename("Mail/l", "Mail/hand"), 0); }, 2},
        {"link moved out by hand", [] { ASSERT_EQ(::rename("Mail/hand", "History/hand"), 0); }, 2},
    };
    for (const auto& step : steps) {
        // An ASSERT that fails inside a change returns from that lambda only, so the count below
        // is still compared and names the step.
        step.change();
        EXPECT_EQ(testsupport::ValueOf(store.PendingCount()), step.expected) << step.step;
    }
}

TEST_F(StoreTest, CountNoticesMailReplacedOrRemoved)
{
    MakeStoreDirectories();
    ASSERT_TRUE(WriteFile("Mail/a", ""));
    EXPECT_EQ(testsupport::ValueOf(store.PendingCount()), 1);

    // The old directory lives on under another name with its one message. The new one gets two, so
    // a count still tied to the old directory would show as 1.
    ASSERT_EQ(::rename(mail::kMailDir, "OldMail"), 0);
    ASSERT_EQ(::mkdir(mail::kMailDir, 0700), 0);
    ASSERT_TRUE(WriteFile("Mail/b", ""));
    ASSERT_TRUE(WriteFile("Mail/c", ""));
    EXPECT_EQ(testsupport::ValueOf(store.PendingCount()), 2);

    std::filesystem::remove_all(mail::kMailDir);
    EXPECT_TRUE(store.PendingCount().FailedAs(platform::Failure::Kind::Missing));
}

}  // namespace

namespace {

// Changes made by hand reach whoever follows `Mail` from the loop, with the count already right,
// also once `Mail` was replaced under the watch.
TEST_F(StoreTest, HandMadeChangesAreAnnouncedFromTheLoop)
{
    testsupport::EventHarness loop;
    MakeStoreDirectories();
    // Holds the count as each notice found it, with nullopt for a count that failed because Mail
    // was gone.
    std::vector<std::optional<int>> seen;
    store.SetMailDirNotice([&] {
        const platform::Result<int> count = store.PendingCount();
        seen.push_back(count ? std::optional<int>(*count) : std::nullopt);
    });
    EXPECT_EQ(testsupport::ValueOf(store.PendingCount()), 0);

    ASSERT_TRUE(WriteFile("Mail/SMP1.sales", "by hand"));
    // One change may bring more than one notice, so the waits look at the latest count and not at
    // how many there were. Only this first wait has to guard against an empty list.
    ASSERT_TRUE(loop.RunUntil([&] { return !seen.empty() && seen.back() == 1; }));
    ASSERT_EQ(::unlink("Mail/SMP1.sales"), 0);
    ASSERT_TRUE(loop.RunUntil([&] { return seen.back() == 0; }));

    std::filesystem::rename(mail::kMailDir, "Mail.old");
    ASSERT_TRUE(loop.RunUntil([&] { return seen.back() == std::nullopt; }));
    ASSERT_EQ(::mkdir(mail::kMailDir, 0700), 0);
    ASSERT_TRUE(WriteFile("Mail/SMP2.sales", "again"));
    EXPECT_EQ(testsupport::ValueOf(store.PendingCount()), 1);  // the next count reads the new `Mail` and follows it
    ASSERT_TRUE(WriteFile("Mail/SMP3.sales", "and again"));
    // SMP2 and SMP3 together. Nothing here asks for the count directly, so the 2 can come only
    // from a notice about the new directory.
    EXPECT_TRUE(loop.RunUntil([&] { return seen.back() == 2; }));
    // The callback refers to local variables, and the store outlives this body, so it is taken out
    // before they go.
    store.SetMailDirNotice({});
}

// The store's own changes come by the same route, once for what a turn of the loop takes in,
// and a spool file, which is no message, wakes nobody.
TEST_F(StoreTest, TheStoresOwnSaveIsAnnouncedOnceAndASpoolFileNever)
{
    testsupport::EventHarness loop;
    MakeStoreDirectories();
    int notices = 0;
    store.SetMailDirNotice([&] { ++notices; });
    EXPECT_EQ(testsupport::ValueOf(store.PendingCount()), 0);
    const auto settled = [&] {
        // A few turns more than any notice needs; nothing else ends the wait.
        loop.RunUntil([] { return false; }, std::chrono::milliseconds(100));
        // The total since the test began: a second 1 further down means that no notice was added.
        return notices;
    };

    mail::SpoolFile file;
    const platform::Result<std::string> spool = store.CreateSpoolFile(file, {"sales"});
    // The file is closed before SaveMessage takes it over by name. The chain stops at the first
    // failure, so nothing is written unless the spool file was created.
    ASSERT_TRUE(spool && file.WriteLine("Subject: saved") && file.Close());
    EXPECT_EQ(settled(), 0) << "a spool file is no message";
    ASSERT_TRUE(store.SaveMessage(*spool, {"sales"}));
    EXPECT_EQ(settled(), 1);
    EXPECT_EQ(testsupport::ValueOf(store.PendingCount()), 1);
    EXPECT_EQ(settled(), 1) << "a count that finds the change taken in already tells nobody again";
    // Removed while the counter it refers to still exists.
    store.SetMailDirNotice({});
}

}  // namespace
