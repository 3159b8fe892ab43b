/*
 * Exercises the platform layer's file operations on real files: exclusive holds, opening, moving,
 * linking and copying, syncing, directory listings and the directory watch. The tests use bare
 * relative names and often the same ones, so they depend on the fixture's scratch directory for an
 * empty place to work in. Results are reduced to an outcome or a kind of failure, and the files
 * are then read back to see what really happened. Fault hooks stay in force until they are
 * replaced, so a test that sets one puts an empty one back before it goes on to ordinary work.
 */
#include "platform/FileSystem.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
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
using Kind = platform::Failure::Kind;

// What an operation came to, less the value it gave.
template <class T>
platform::Result<void> Outcome(const platform::Result<T>& result)
{
    // Gives calls with different value types one common result type, so that they fit in the same
    // table; the error passes through unchanged.
    if (result)
        return {};
    return result.Error();
}

// The kind of failure an operation came to; nothing when it worked.
template <class T>
std::optional<Kind> KindOf(const platform::Result<T>& result)
{
    // Success is the empty optional, so a single comparison shows both whether a call failed and
    // how.
    return result ? std::nullopt : std::optional(result.Error().kind);
}

class FileSystemTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test creates or deletes
    // files without its scratch directory.
    void SetUp() override { ASSERT_TRUE(m_scratch.IsReady()); }

private:
    // GoogleTest builds a new fixture for each test, so every test has a directory of its own.
    storetest::ScratchDirectory m_scratch;
};

TEST_F(FileSystemTest, HeldFileRefusesEveryOtherAccessUntilClosed)
{
    platform::Result<platform::HeldFd> created = platform::CreateHeldExclusive(AT_FDCWD, "held");
    ASSERT_TRUE(created);
    // The hold is moved out of the result into a variable that lives through all the attempts
    // below, until Close.
    platform::HeldFd held = *std::move(created);
    ASSERT_TRUE(platform::WriteAll(held.Get(), "kept", 4));
    ASSERT_TRUE(WriteFile("other", "other"));

    // The attempts are stored as functions so that they run one by one while the hold is in force.
    // The rows with "./held" show that the hold belongs to the file and not to the spelling of its
    // name.
    const struct {
        const char* name;
        std::function<platform::Result<void>()> attempt;
    } rows[] = {
        {"open for reading", [] { return Outcome(platform::OpenForReading("held")); }},
        {"open under another spelling", [] { return Outcome(platform::OpenForReading("./held")); }},
        {"rename away", [] { return platform::RenameNoReplace("held", "renamed"); }},
        {"move away", [] { return platform::MoveReplace("held", "moved"); }},
        {"move onto it", [] { return platform::MoveReplace("other", "held"); }},
        {"delete", [] { return platform::DeleteFile("held"); }},
        {"delete under another spelling", [] { return platform::DeleteFile("./held"); }},
        {"link", [] { return platform::LinkNoReplace("held", "linked"); }},
        {"copy", [] { return platform::CopyNoReplace("held", "copied"); }},
    };
    for (const auto& row : rows) {
        const platform::Result<void> outcome = row.attempt();
        ASSERT_FALSE(outcome) << row.name;
        EXPECT_EQ(outcome.Error().reason, std::strerror(EBUSY)) << row.name;
    }
    // The raw open goes past OpenForReading, so here it is Hold itself that must turn down a
    // second holder.
    const platform::Result<platform::HeldFd> secondHold = platform::HeldFd::Hold(platform::UniqueFd(::open("held", O_WRONLY)));
    ASSERT_FALSE(secondHold);
    EXPECT_EQ(secondHold.Error().reason, std::strerror(EBUSY));
    // A refused operation must also leave no trace: both files keep their text, and none of the
    // target names has appeared.
    EXPECT_EQ(ReadFile("held"), "kept");
    EXPECT_EQ(ReadFile("other"), "other");
    for (const char* made : {"renamed", "moved", "linked", "copied"})
        EXPECT_FALSE(Exists(made)) << made;

    // The same calls work once the hold is closed, which shows that the hold was the cause of the
    // refusals.
    ASSERT_TRUE(held.Close());
    EXPECT_TRUE(platform::OpenForReading("held"));
    EXPECT_TRUE(platform::DeleteFile("held"));
}

TEST_F(FileSystemTest, HoldEndsWithTheHeldDescriptor)
{
    {
        platform::Result<platform::HeldFd> held = platform::CreateHeldExclusive(AT_FDCWD, "file");
        ASSERT_TRUE(held);
        // Moving passes the hold on: the source left behind must not release it, as the refused
        // open shows. The end of the block then destroys movedHold, and that alone must free the
        // file without a call to Close.
        platform::HeldFd movedHold = *std::move(held);
        EXPECT_FALSE(platform::OpenForReading("file"));
    }
    EXPECT_TRUE(platform::OpenForReading("file"));
}

TEST_F(FileSystemTest, CreateHeldExclusiveMakesOnlyNewFilesAndKeepsThemOpen)
{
    ASSERT_TRUE(WriteFile("file", "abc"));
    // A link whose target does not exist. A create that followed it would make "missing-target"
    // instead of reporting that the name is taken.
    ASSERT_EQ(::symlink("missing-target", "dangling"), 0);
    // The names below are resolved against this directory descriptor, where other tests pass
    // AT_FDCWD.
    const platform::Result<platform::UniqueFd> here = platform::OpenDirectory(".");
    ASSERT_TRUE(here);
    EXPECT_EQ(KindOf(platform::CreateHeldExclusive(here->Get(), "file")), Kind::Exists);
    EXPECT_EQ(KindOf(platform::CreateHeldExclusive(here->Get(), "dangling")), Kind::Exists);
    EXPECT_FALSE(Exists("missing-target")) << "a link under the name was followed";
    // A missing parent directory is reported as Missing, which keeps it apart from a name already
    // in use.
    EXPECT_EQ(KindOf(platform::CreateHeldExclusive(here->Get(), "nodir/new")), Kind::Missing);
    EXPECT_EQ(ReadFile("file"), "abc");

    platform::Result<platform::HeldFd> created = platform::CreateHeldExclusive(here->Get(), "new");
    ASSERT_TRUE(created);
    // The size can be asked for while the file is held, although opening it is refused.
    EXPECT_EQ(*platform::FileSize("new"), 0u);
    ASSERT_TRUE(platform::WriteAll(created->Get(), "de", 2));
    // The second write goes on where the first ended, so "de" and "f" read back as "def".
    ASSERT_TRUE(platform::WriteAll(created->Get(), "f", 1));
    ASSERT_TRUE(created->Close());
    EXPECT_EQ(ReadFile("new"), "def");
}

TEST_F(FileSystemTest, OnlyRegularFilesAreOpenedSizedOrListed)
{
    ASSERT_TRUE(platform::CreateDirectory("d"));
    ASSERT_TRUE(WriteFile("outside", "secret"));
    ASSERT_TRUE(WriteFile("d/file", "12345"));
    // A link's target is resolved from the link's own directory, so this one leads to the file
    // beside d.
    ASSERT_EQ(::symlink("../outside", "d/link"), 0);
    // Leads to a regular file in the same directory and must still be refused: what counts is the
    // entry itself, not what it points to.
    ASSERT_EQ(::symlink("file", "d/link-to-file"), 0);
    ASSERT_EQ(::mkfifo("d/fifo", 0600), 0);  // opening it for reading would wait for a writer
    ASSERT_TRUE(platform::CreateDirectory("d/sub"));

    const struct {
        const char* name;
        bool regular;
    } rows[] = {{"file", true}, {"link", false}, {"link-to-file", false}, {"fifo", false}, {"sub", false}};
    for (const auto& row : rows) {
        const std::string path = std::string("d/") + row.name;
        EXPECT_EQ(static_cast<bool>(platform::OpenForReading(path)), row.regular) << row.name;
        EXPECT_EQ(platform::FileSize(path).HasValue(), row.regular) << row.name;
        EXPECT_EQ(platform::IsRegularFile(path), row.regular) << row.name;
        // Every entry does exist, so the refusals above are due to its type.
        EXPECT_TRUE(platform::EntryExists(path)) << row.name;
    }
    EXPECT_EQ(*platform::FileSize("d/file"), 5u);
    EXPECT_EQ(KindOf(platform::FileSize("d/missing")), Kind::Missing);
    const auto files = platform::ListFilesNewestFirst("d");
    ASSERT_TRUE(files);
    EXPECT_EQ(*files, std::vector<std::string>{"file"});
    const auto entries = platform::ReadDirectory("d");
    ASSERT_TRUE(entries);
    // Five rows and five entries: ReadDirectory returns entries of every type but leaves out "."
    // and "..".
    EXPECT_EQ(entries->size(), std::size(rows));
    for (const platform::DirEntry& entry : *entries)
        EXPECT_EQ(entry.isRegular, entry.name == "file") << entry.name;
}

TEST_F(FileSystemTest, NoReplaceOperationsLeaveAnExistingTargetAlone)
{
    ASSERT_TRUE(WriteFile("source", "new"));
    ASSERT_TRUE(WriteFile("target", "old"));

    // The three calls share one source, so each refusal must also leave the source in place for
    // the next.
    EXPECT_EQ(KindOf(platform::RenameNoReplace("source", "target")), Kind::Exists);
    EXPECT_EQ(KindOf(platform::LinkNoReplace("source", "target")), Kind::Exists);
    EXPECT_EQ(KindOf(platform::CopyNoReplace("source", "target")), Kind::Exists);
    EXPECT_EQ(ReadFile("target"), "old");
    EXPECT_EQ(ReadFile("source"), "new");

    // The same call works with a free name, so it was the existing target that stopped it.
    EXPECT_EQ(KindOf(platform::RenameNoReplace("source", "renamed")), std::nullopt);
    EXPECT_FALSE(Exists("source"));
    EXPECT_EQ(ReadFile("renamed"), "new");
}

TEST_F(FileSystemTest, LinkAndCopyGiveTheSameContent)
{
    const std::string content(200'000, 'x');  // more than one copy block
    ASSERT_TRUE(WriteFile("source", content));
    EXPECT_EQ(KindOf(platform::LinkNoReplace("source", "linked")), std::nullopt);
    EXPECT_EQ(KindOf(platform::CopyNoReplace("source", "copied")), std::nullopt);
    EXPECT_EQ(ReadFile("linked"), content);
    EXPECT_EQ(ReadFile("copied"), content);
    // The copy fails on its source and must not leave an empty target behind.
    EXPECT_EQ(KindOf(platform::CopyNoReplace("missing", "copy2")), Kind::Missing);
    EXPECT_FALSE(Exists("copy2"));
}

TEST_F(FileSystemTest, MoveReplaceReplacesTheTarget)
{
    ASSERT_TRUE(WriteFile("source", "new"));
    ASSERT_TRUE(WriteFile("target", "old"));
    EXPECT_EQ(KindOf(platform::MoveReplace("source", "target")), std::nullopt);
    EXPECT_EQ(ReadFile("target"), "new");
    EXPECT_FALSE(Exists("source"));
    // The source is gone after the first move, so repeating it reports Missing although the target
    // exists.
    EXPECT_EQ(KindOf(platform::MoveReplace("source", "target")), Kind::Missing);
}

// A writable directory on another file system than the working directory, or "" when there is
// none (a tmpfs at /dev/shm is usual).
std::string DirectoryOnAnotherFileSystem()
{
    // Compares device numbers, because a rename cannot cross from one device to another. It
    // returns a new directory of its own, which the caller has to remove.
    struct stat here {};
    if (::stat(".", &here) != 0)
        return "";
    for (const char* candidate : {"/dev/shm", "/run/user", "/var/tmp", "/tmp"}) {
        struct stat there {};
        if (::stat(candidate, &there) != 0 || there.st_dev == here.st_dev)
            continue;
        std::string pattern = std::string(candidate) + "/mailnook-move-XXXXXX";
        // mkdtemp writes the final name over the X characters in place, so the pattern must be a
        // modifiable string. If the candidate is not writable, the call fails and the next one is
        // tried.
        if (::mkdtemp(pattern.data()))
            return pattern;
    }
    return "";
}

TEST_F(FileSystemTest, MoveReplaceMovesAcrossFileSystems)
{
    const std::string other = DirectoryOnAnotherFileSystem();
    if (other.empty())
        GTEST_SKIP() << "no writable directory on another file system than " << std::filesystem::current_path();
    // Used as a scope guard: the deleter removes the directory on every way out, including the
    // early return of a failed ASSERT, and does not free the string, which is a local variable. It
    // is set up after the empty check, so remove_all never gets an empty path.
    const std::unique_ptr<const std::string, void (*)(const std::string*)> removeAfterwards(
        &other, [](const std::string* path) { std::filesystem::remove_all(*path); });
    const std::string content(300'000, 'm');  // several copy blocks
    ASSERT_TRUE(WriteFile("message", content));
    ASSERT_TRUE(WriteFile(other + "/message", "older archive"));

    // The copy's data and its name are made durable while the original is still there.
    std::vector<std::pair<platform::SyncTarget, bool>> syncs;
    // Records each sync together with whether the original still exists at that moment. Returning
    // false lets the real sync go ahead.
    platform::SetSyncFaultHook([&syncs](platform::SyncTarget target) {
        syncs.emplace_back(target, Exists("message"));
        return false;
    });
    EXPECT_EQ(KindOf(platform::MoveReplace("message", other + "/message")), std::nullopt);
    // The hook refers to the local variable syncs, so it must be gone before this function
    // returns.
    platform::SetSyncFaultHook({});
    // Exactly two syncs are expected, the copy's data first and the directory that names it
    // second. The true in both pairs means that the original had not been deleted yet, so an
    // interruption up to that point loses nothing.
    EXPECT_EQ(syncs, (std::vector<std::pair<platform::SyncTarget, bool>>{{platform::SyncTarget::File, true},
                                                                         {platform::SyncTarget::Directory, true}}));
    EXPECT_FALSE(Exists("message"));
    EXPECT_EQ(ReadFile(other + "/message"), content);

    // A copy that cannot be made leaves the file where it was, and no scratch copy behind.
    ASSERT_TRUE(WriteFile("second", "second message"));
    {
        // Here the copy fails on its first write. In the next block the data is written and only
        // the sync fails, so a finished but unsynced copy has to be cleared away. Both must come
        // to NotCopied.
        platform::SetWriteFaultHook([] { return true; });
        EXPECT_EQ(KindOf(platform::MoveReplace("second", other + "/second")), Kind::NotCopied);
        platform::SetWriteFaultHook({});
    }
    {
        platform::SetSyncFaultHook([](platform::SyncTarget) { return true; });
        EXPECT_EQ(KindOf(platform::MoveReplace("second", other + "/second")), Kind::NotCopied);
        platform::SetSyncFaultHook({});
    }
    EXPECT_EQ(ReadFile("second"), "second message");
    // The directory may hold only the message moved earlier; any other name would be the remains
    // of a failed copy.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(other))
        left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"message"});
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
        // The times are set by hand because files made in quick succession could carry the same or
        // an unpredictable time.
        ASSERT_TRUE(SetModifiedTime(path, file.modified));
    }
    ASSERT_TRUE(platform::CreateDirectory("d/sub"));
    // Newer than every file, so it would head the list if directories were included.
    ASSERT_TRUE(SetModifiedTime("d/sub", 400));

    const auto names = platform::ListFilesNewestFirst("d");
    ASSERT_TRUE(names);
    // b leads with 300 and a comes last with 100. The three files at 200 are ordered by descending
    // name: e, then d2, then c.
    EXPECT_EQ(*names, (std::vector<std::string>{"b", "e", "d2", "c", "a"}));
    EXPECT_EQ(KindOf(platform::ListFilesNewestFirst("missing")), Kind::Missing);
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
        EXPECT_EQ(entry.isRegular, entry.name == "file") << entry.name;
    EXPECT_EQ(KindOf(platform::ReadDirectory("missing")), Kind::Missing);
}

TEST_F(FileSystemTest, WriteFaultHookFailsWritesWithoutTouchingTheFile)
{
    ASSERT_TRUE(WriteFile("file", ""));
    // Opened directly, so that the hook meets nothing but the WriteAll calls below.
    platform::UniqueFd fd(::open("file", O_WRONLY | O_APPEND | O_CLOEXEC));
    ASSERT_TRUE(fd);

    platform::SetWriteFaultHook([] { return true; });
    const platform::Result<void> written = platform::WriteAll(fd.Get(), "abc", 3);
    ASSERT_FALSE(written);
    // The simulated failure looks like a full disk, with the system's own text for ENOSPC.
    EXPECT_EQ(written.Error().reason, std::strerror(ENOSPC));
    platform::SetWriteFaultHook({});
    EXPECT_TRUE(platform::WriteAll(fd.Get(), "xyz", 3));
    // Only the second write is there, so nothing of "abc" reached the file.
    EXPECT_EQ(ReadFile("file"), "xyz");
}

TEST_F(FileSystemTest, SyncFaultHookFailsTheSyncsItIsAskedFor)
{
    ASSERT_TRUE(WriteFile("file", ""));
    // A read-only descriptor is enough, since syncing does not write through it.
    const platform::UniqueFd file(::open("file", O_RDONLY | O_CLOEXEC));
    const platform::Result<platform::UniqueFd> directory = platform::OpenDirectory(".");
    ASSERT_TRUE(file);
    ASSERT_TRUE(directory);
    for (const platform::SyncTarget failing : {platform::SyncTarget::File, platform::SyncTarget::Directory}) {
        // Fails only the kind of sync under test; the other kind must still work in the same pass.
        platform::SetSyncFaultHook([failing](platform::SyncTarget target) { return target == failing; });
        const bool fileFails = failing == platform::SyncTarget::File;
        const platform::Result<void> outcomes[] = {
            platform::SyncFile(file.Get()), platform::SyncDirectory(directory->Get()), platform::SyncDirectory(".")};
        // The order follows the calls above: file, directory by descriptor, directory by path.
        // With File failing this is true, false, false; with Directory failing it is false, true,
        // true.
        const bool failed[] = {fileFails, !fileFails, !fileFails};
        for (std::size_t i = 0; i < std::size(outcomes); ++i) {
            EXPECT_EQ(!outcomes[i], failed[i]) << "sync " << i;
            if (!outcomes[i]) {
                EXPECT_EQ(outcomes[i].Error().reason, std::strerror(EIO)) << "sync " << i;
            }
        }
    }
    // With the empty hook the syncs are real again, and the same descriptors must still work.
    platform::SetSyncFaultHook({});
    EXPECT_TRUE(platform::SyncFile(file.Get()));
    EXPECT_TRUE(platform::SyncDirectory(directory->Get()));
}

TEST_F(FileSystemTest, DirectoryWatchReportsEntriesAddedAndRemoved)
{
    ASSERT_TRUE(platform::CreateDirectory("d"));
    ASSERT_TRUE(WriteFile("outside", ""));
    platform::DirectoryWatch watch;
    // The watch starts before any entry is made in d, so it sees each of the changes below.
    ASSERT_TRUE(watch.Start("d"));

    ASSERT_TRUE(WriteFile("d/a", ""));
    ASSERT_TRUE(platform::RenameNoReplace("d/a", "d/b"));
    ASSERT_TRUE(platform::MoveReplace("outside", "d/c"));
    ASSERT_TRUE(platform::LinkNoReplace("d/b", "d/l"));
    ASSERT_TRUE(platform::CreateDirectory("d/sub"));
    ASSERT_TRUE(platform::DeleteFile("d/b"));

    using Kind = platform::DirectoryChange::Kind;
    // Six operations give seven changes, because the rename within d counts as "a" removed and "b"
    // added. The move from outside and the new link each show only as an addition. Kind here is
    // the local alias for a directory change and hides the failure kind used elsewhere.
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
    // TakeChanges hands over each change once. A second call succeeds with an empty list, which
    // differs from the failure that means the watch has lost its directory.
    const auto none = watch.TakeChanges();
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST_F(FileSystemTest, DirectoryWatchLosesTrackWhenTheDirectoryGoes)
{
    platform::DirectoryWatch watch;
    // A failed start must leave the object usable, since the loop below starts the same watch
    // again.
    EXPECT_EQ(KindOf(watch.Start("missing")), Kind::Missing);

    // The renaming pass comes first and frees the name "d" for the next one, which starts the same
    // watch again after it lost its directory.
    for (const bool removeIt : {false, true}) {
        ASSERT_TRUE(platform::CreateDirectory("d"));
        ASSERT_TRUE(watch.Start("d"));
        ASSERT_EQ(::access("d", F_OK), 0);
        if (removeIt)
            ASSERT_EQ(::rmdir("d"), 0);
        else
            ASSERT_EQ(::rename("d", "elsewhere"), 0);
        // Losing the directory is a failure and not an empty list, so a caller cannot mistake it
        // for a quiet directory. A rename counts as much as a removal, and either way the watch is
        // no longer active.
        EXPECT_FALSE(watch.TakeChanges()) << (removeIt ? "removed" : "renamed");
        EXPECT_FALSE(watch.IsActive());
    }
}

}  // namespace
