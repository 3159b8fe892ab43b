// A `Mail` that is there but cannot be read is told apart from an empty or a missing one: the
// listing and the count fail with the reason instead of giving no messages. Nor is a spool
// number given out while `Mail` or `History` cannot be read: its stem may be taken there.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "mail/StoreFixture.h"

namespace {

using storetest::StoreTest;
using storetest::WriteFile;

// What the listing for "sales" and the count give: the number, or the reason.
std::string Outcome(mail::MailStore& store)
{
    const auto listed = store.ListMessages("sales");
    const platform::Result<int> count = store.PendingCount();
    return "list: " + (listed ? std::to_string(listed->size()) : listed.Error().reason) +
           "; count: " + (count ? std::to_string(*count) : count.Error().reason) +
           (count.FailedAs(platform::Failure::Kind::Missing) ? " (missing)" : "");
}

// Whether a child can enter a user namespace of its own. Without a mapping of its ids there, no
// capability of the process reaches the files here: even root meets their permissions.
bool UserNamespaceAvailable()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(::unshare(CLONE_NEWUSER) == 0 ? 0 : 1);
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(StoreTest, AMailInTheWayOfTheDirectoryIsNoEmptyStore)
{
    EXPECT_EQ(Outcome(store), "list: 0; count: cannot read Mail: No such file or directory (missing)");
    ASSERT_TRUE(WriteFile(mail::kMailDir, "a file where the directory belongs"));
    EXPECT_EQ(Outcome(store), "list: cannot read Mail: Not a directory; count: cannot read Mail: Not a directory");
    ASSERT_EQ(::unlink(mail::kMailDir), 0);
    ASSERT_EQ(::symlink("nowhere", mail::kMailDir), 0);
    EXPECT_EQ(Outcome(store), "list: cannot read Mail: No such file or directory; count: cannot read Mail: No such file or directory")
        << "a dangling link under the name is something, not nothing";
}

TEST_F(StoreTest, AMailWithoutPermissionIsNoEmptyStore)
{
    if (!UserNamespaceAvailable())
        GTEST_SKIP() << "no user namespace can be made here, and root reads any directory";
    MakeStoreDirectories();
    ASSERT_TRUE(WriteFile("Mail/SMP1.sales", "waiting"));
    const struct {
        const char* name;
        mode_t mode;
        const char* outcome;
    } rows[] = {
        {"not readable", 0300, "list: cannot read Mail: Permission denied; count: cannot read Mail: Permission denied"},
        // The names can be read, but not the entries: the listing cannot tell the regular files.
        {"readable, not searchable", 0400, "list: cannot read Mail: Permission denied; count: 1"},
        {"readable and searchable", 0500, "list: 1; count: 1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(::chmod(mail::kMailDir, row.mode), 0);
        store.Reset();
        // The child forgoes its privileges for good; this process keeps them to clean up.
        EXPECT_EXIT(
            {
                if (::unshare(CLONE_NEWUSER) != 0)
                    ::_exit(2);
                std::fputs(Outcome(store).c_str(), stderr);
                ::_exit(0);
            },
            testing::ExitedWithCode(0), std::string("^") + row.outcome + "$");
    }
    ASSERT_EQ(::chmod(mail::kMailDir, 0700), 0);
}

TEST_F(StoreTest, NoSpoolNumberIsGivenOutWhileADirectoryCannotBeRead)
{
    if (!UserNamespaceAvailable())
        GTEST_SKIP() << "no user namespace can be made here, and root reads any directory";
    const struct {
        const char* name;
        const char* directory;  // the one whose mode is set; nullptr: History is removed
        mode_t mode;
        const char* outcome;  // the spool path, or why there is none
    } rows[] = {
        // A number given out here could name the archived SMP1.sales again, and its archive
        // would replace it.
        {"History not readable", mail::kHistoryDir, 0300, "cannot read History: Permission denied"},
        {"Mail not readable", mail::kMailDir, 0300, "cannot read Mail: Permission denied"},
        {"History readable", mail::kHistoryDir, 0500, "Mail/SMP2.TMP"},
        {"History missing", nullptr, 0, "Mail/SMP1.TMP"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(mail::kMailDir);
        std::filesystem::remove_all(mail::kHistoryDir);
        MakeStoreDirectories();
        ASSERT_TRUE(WriteFile("History/SMP1.sales", "archived"));
        if (row.directory)
            ASSERT_EQ(::chmod(row.directory, row.mode), 0);
        else
            std::filesystem::remove_all(mail::kHistoryDir);
        store.Reset();
        EXPECT_EXIT(
            {
                if (::unshare(CLONE_NEWUSER) != 0)
                    ::_exit(2);
                mail::SpoolFile file;
                const platform::Result<std::string> spool = store.CreateSpoolFile(file, {"sales"});
                std::fputs((spool ? *spool : spool.Error().reason).c_str(), stderr);
                ::_exit(0);
            },
            testing::ExitedWithCode(0), std::string("^") + row.outcome + "$");
        if (row.directory)
            ASSERT_EQ(::chmod(row.directory, 0700), 0);
    }
}

}  // namespace
