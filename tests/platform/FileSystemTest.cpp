#include "platform/FileSystem.h"

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "mail/ScratchDirectory.h"
#include "platform/DirectoryListing.h"
#include "platform/DirectoryWatch.h"

namespace {

using storetest::Exists;
using storetest::ReadFile;
using storetest::SetModifiedTime;
using storetest::WriteFile;

class FileSystemTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_scratch.IsReady()); }

private:
    storetest::ScratchDirectory m_scratch;
};

TEST_F(FileSystemTest, HeldFileRefusesEveryOtherAccessUntilClosed)
{
    ASSERT_TRUE(WriteFile("held", "kept"));
    ASSERT_TRUE(WriteFile("other", "other"));
    platform::HeldFd held = platform::OpenHeldForAppend("held");
    ASSERT_TRUE(held);

    const struct {
        const char* name;
        std::function<bool()> attempt;
    } rows[] = {
        {"open for reading", [] { return static_cast<bool>(platform::OpenForReading("held")); }},
        {"open under another spelling", [] { return static_cast<bool>(platform::OpenForReading("./held")); }},
        {"second hold", [] { return static_cast<bool>(platform::OpenHeldForAppend("held")); }},
        {"rename away", [] { return platform::RenameNoReplace("held", "renamed"); }},
        {"move away", [] { return platform::MoveReplace("held", "moved"); }},
        {"move onto it", [] { return platform::MoveReplace("other", "held"); }},
        {"delete", [] { return platform::DeleteFile("held"); }},
        {"delete under another spelling", [] { return platform::DeleteFile("./held"); }},
        {"link", [] { return platform::LinkNoReplace("held", "linked") == platform::CreateResult::Created; }},
        {"copy", [] { return platform::CopyNoReplace("held", "copied") == platform::CreateResult::Created; }},
    };
    for (const auto& row : rows) {
        errno = 0;
        EXPECT_FALSE(row.attempt()) << row.name;
        EXPECT_EQ(errno, EBUSY) << row.name;
    }
    EXPECT_EQ(ReadFile("held"), "kept");
    EXPECT_EQ(ReadFile("other"), "other");
    for (const char* made : {"renamed", "moved", "linked", "copied"})
        EXPECT_FALSE(Exists(made)) << made;

    ASSERT_TRUE(held.Close());
    EXPECT_TRUE(platform::OpenForReading("held"));
    EXPECT_TRUE(platform::DeleteFile("held"));
}

TEST_F(FileSystemTest, HoldEndsWithTheHeldDescriptor)
{
    ASSERT_TRUE(WriteFile("file", ""));
    {
        platform::HeldFd held = platform::OpenHeldForAppend("file");
        ASSERT_TRUE(held);
        platform::HeldFd movedHold = std::move(held);
        EXPECT_FALSE(platform::OpenForReading("file"));
    }
    EXPECT_TRUE(platform::OpenForReading("file"));
}

TEST_F(FileSystemTest, OpenHeldForAppendNeitherCreatesNorTruncates)
{
    EXPECT_FALSE(platform::OpenHeldForAppend("missing"));
    EXPECT_FALSE(Exists("missing"));

    ASSERT_TRUE(WriteFile("file", "abc"));
    platform::HeldFd held = platform::OpenHeldForAppend("file");
    ASSERT_TRUE(held);
    ASSERT_TRUE(platform::WriteAll(held.Get(), "de", 2));
    ASSERT_TRUE(held.Close());
    EXPECT_EQ(ReadFile("file"), "abcde");
}

TEST_F(FileSystemTest, NoReplaceOperationsLeaveAnExistingTargetAlone)
{
    ASSERT_TRUE(WriteFile("source", "new"));
    ASSERT_TRUE(WriteFile("target", "old"));

    EXPECT_FALSE(platform::RenameNoReplace("source", "target"));
    EXPECT_EQ(platform::LinkNoReplace("source", "target"), platform::CreateResult::Exists);
    EXPECT_EQ(platform::CopyNoReplace("source", "target"), platform::CreateResult::Exists);
    EXPECT_EQ(platform::CreateExclusive("target"), platform::CreateResult::Exists);
    EXPECT_EQ(ReadFile("target"), "old");
    EXPECT_EQ(ReadFile("source"), "new");

    EXPECT_TRUE(platform::RenameNoReplace("source", "renamed"));
    EXPECT_FALSE(Exists("source"));
    EXPECT_EQ(ReadFile("renamed"), "new");
}

TEST_F(FileSystemTest, LinkAndCopyGiveTheSameContent)
{
    const std::string content(200'000, 'x');  // more than one copy block
    ASSERT_TRUE(WriteFile("source", content));
    EXPECT_EQ(platform::LinkNoReplace("source", "linked"), platform::CreateResult::Created);
    EXPECT_EQ(platform::CopyNoReplace("source", "copied"), platform::CreateResult::Created);
    EXPECT_EQ(ReadFile("linked"), content);
    EXPECT_EQ(ReadFile("copied"), content);
    EXPECT_EQ(platform::CopyNoReplace("missing", "copy2"), platform::CreateResult::Failed);
    EXPECT_FALSE(Exists("copy2"));
}

TEST_F(FileSystemTest, MoveReplaceReplacesTheTarget)
{
    ASSERT_TRUE(WriteFile("source", "new"));
    ASSERT_TRUE(WriteFile("target", "old"));
    EXPECT_TRUE(platform::MoveReplace("source", "target"));
    EXPECT_EQ(ReadFile("target"), "new");
    EXPECT_FALSE(Exists("source"));
    EXPECT_FALSE(platform::MoveReplace("source", "target"));
}

TEST_F(FileSystemTest, CreateExclusiveMakesAnEmptyFileAndFailsWithoutItsDirectory)
{
    EXPECT_EQ(platform::CreateExclusive("new"), platform::CreateResult::Created);
    EXPECT_EQ(platform::FileSize("new"), 0u);
    EXPECT_EQ(platform::CreateExclusive("nodir/new"), platform::CreateResult::Failed);
}

TEST_F(FileSystemTest, FileSizeOfFilesOnly)
{
    ASSERT_TRUE(WriteFile("file", "12345"));
    ASSERT_TRUE(platform::CreateDirectory("dir"));
    EXPECT_EQ(platform::FileSize("file"), 5u);
    EXPECT_EQ(platform::FileSize("dir"), std::nullopt);
    EXPECT_EQ(platform::FileSize("missing"), std::nullopt);
}

TEST_F(FileSystemTest, ListFilesNewestFirstByTimeThenName)
{
    ASSERT_TRUE(platform::CreateDirectory("d"));
    const struct {
        const char* name;
        std::time_t modified;
    } files[] = {{"a", 100}, {"b", 300}, {"c", 200}, {"e", 200}, {"d2", 200}};
    for (const auto& file : files) {
        const std::string path = std::string("d/") + file.name;
        ASSERT_TRUE(WriteFile(path, ""));
        ASSERT_TRUE(SetModifiedTime(path, file.modified));
    }
    ASSERT_TRUE(platform::CreateDirectory("d/sub"));
    ASSERT_TRUE(SetModifiedTime("d/sub", 400));

    const auto names = platform::ListFilesNewestFirst("d");
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, (std::vector<std::string>{"b", "e", "d2", "c", "a"}));
    EXPECT_EQ(platform::ListFilesNewestFirst("missing"), std::nullopt);
}

TEST_F(FileSystemTest, ReadDirectoryTellsDirectoriesApart)
{
    ASSERT_TRUE(platform::CreateDirectory("d"));
    ASSERT_TRUE(WriteFile("d/file", ""));
    ASSERT_TRUE(platform::CreateDirectory("d/sub"));
    const auto entries = platform::ReadDirectory("d");
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 2u);
    for (const platform::DirEntry& entry : *entries)
        EXPECT_EQ(entry.isDirectory, entry.name == "sub") << entry.name;
    EXPECT_EQ(platform::ReadDirectory("missing"), std::nullopt);
}

TEST_F(FileSystemTest, WriteFaultHookFailsWritesWithoutTouchingTheFile)
{
    ASSERT_TRUE(WriteFile("file", ""));
    platform::UniqueFd fd(::open("file", O_WRONLY | O_APPEND | O_CLOEXEC));
    ASSERT_TRUE(fd);

    platform::SetWriteFaultHook([] { return true; });
    errno = 0;
    EXPECT_FALSE(platform::WriteAll(fd.Get(), "abc", 3));
    EXPECT_EQ(errno, ENOSPC);
    platform::SetWriteFaultHook({});
    EXPECT_TRUE(platform::WriteAll(fd.Get(), "xyz", 3));
    EXPECT_EQ(ReadFile("file"), "xyz");
}

TEST_F(FileSystemTest, DirectoryWatchReportsEntriesAddedAndRemoved)
{
    ASSERT_TRUE(platform::CreateDirectory("d"));
    ASSERT_TRUE(WriteFile("outside", ""));
    platform::DirectoryWatch watch;
    ASSERT_TRUE(watch.Start("d"));

    ASSERT_TRUE(WriteFile("d/a", ""));
    ASSERT_TRUE(platform::RenameNoReplace("d/a", "d/b"));
    ASSERT_TRUE(platform::MoveReplace("outside", "d/c"));
    ASSERT_EQ(platform::LinkNoReplace("d/b", "d/l"), platform::CreateResult::Created);
    ASSERT_TRUE(platform::CreateDirectory("d/sub"));
    ASSERT_TRUE(platform::DeleteFile("d/b"));

    using Kind = platform::DirectoryChange::Kind;
    const struct {
        Kind kind;
        const char* name;
        bool isDirectory;
    } expected[] = {{Kind::Added, "a", false},   {Kind::Removed, "a", false}, {Kind::Added, "b", false},
                    {Kind::Added, "c", false},   {Kind::Added, "l", false},   {Kind::Added, "sub", true},
                    {Kind::Removed, "b", false}};
    const auto changes = watch.TakeChanges();
    ASSERT_TRUE(changes);
    ASSERT_EQ(changes->size(), std::size(expected));
    for (std::size_t i = 0; i < changes->size(); ++i) {
        EXPECT_EQ((*changes)[i].kind, expected[i].kind) << "change " << i;
        EXPECT_EQ((*changes)[i].name, expected[i].name) << "change " << i;
        EXPECT_EQ((*changes)[i].isDirectory, expected[i].isDirectory) << "change " << i;
    }
    const auto none = watch.TakeChanges();
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST_F(FileSystemTest, DirectoryWatchLosesTrackWhenTheDirectoryGoes)
{
    platform::DirectoryWatch watch;
    EXPECT_FALSE(watch.Start("missing"));

    for (const bool removeIt : {false, true}) {
        ASSERT_TRUE(platform::CreateDirectory("d"));
        ASSERT_TRUE(watch.Start("d"));
        ASSERT_EQ(::access("d", F_OK), 0);
        if (removeIt)
            ASSERT_EQ(::rmdir("d"), 0);
        else
            ASSERT_TRUE(platform::MoveReplace("d", "elsewhere"));
        EXPECT_EQ(watch.TakeChanges(), std::nullopt) << (removeIt ? "removed" : "renamed");
        EXPECT_FALSE(watch.IsActive());
    }
}

}  // namespace
