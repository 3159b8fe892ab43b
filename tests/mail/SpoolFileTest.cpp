/*
 * Checks that the lines given to a spool file reach the disk unchanged except for their line
 * endings, and that a failed write is reported and remembered. The tests follow the file from
 * adopting an open descriptor to its close or destruction, then compare the bytes on disk. They
 * run in the fixture's temporary directory, so plain names such as spool do not collide. The fault
 * tests switch on a write hook for a limited scope, to see which call reports the failure and
 * whether it lasts.
 */
#include "mail/SpoolFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "mail/StoreFixture.h"
#include "platform/FileSystem.h"
#include "support/ReasonOf.h"

namespace {

using storetest::Exists;
using storetest::ReadFile;
using storetest::StoreTest;
using storetest::WriteFile;
using testsupport::ReasonOf;

// A new file "spool" in the working directory, held open for appending.
platform::HeldFd CreateSpool()
{
    platform::Result<platform::HeldFd> created = platform::CreateHeldExclusive(AT_FDCWD, "spool");
    // A failed creation yields an empty HeldFd. Adopt refuses that, so the ASSERT on Adopt in the
    // callers stops on a failed creation too.
    return created ? *std::move(created) : platform::HeldFd();
}

// Turns the write fault seam on for the life of the object.
class FailingWrites {
public:
    FailingWrites() { platform::SetWriteFaultHook([] { return true; }); }
    ~FailingWrites() { platform::SetWriteFaultHook({}); }
};

TEST_F(StoreTest, SpoolFileWritesLinesInTextMode)
{
    // An LF gains a CR only where none stands before it, and a CR at the end of a line is content,
    // not half of the ending: a\r gives a\r\r\n. The zero byte row states its lengths, 3 and 5,
    // because a string built from the bare literal would end at the zero.
    const struct {
        const char* row;
        std::vector<std::string> lines;
        std::string expected;
    } rows[] = {
        {"no lines", {}, ""},
        {"empty line", {""}, "\r\n"},
        {"plain lines", {"Subject: hi", "", "body"}, "Subject: hi\r\n\r\nbody\r\n"},
        {"lone LF inside", {"a\nb"}, "a\r\nb\r\n"},
        {"LF alone", {"\n"}, "\r\n\r\n"},
        {"LFs in a row", {"a\n\nb"}, "a\r\n\r\nb\r\n"},
        {"lone CR inside", {"a\rb"}, "a\rb\r\n"},
        {"CR at the end", {"a\r"}, "a\r\r\n"},
        {"CR LF inside", {"a\r\nb"}, "a\r\nb\r\n"},
        {"LF CR inside", {"a\n\rb"}, "a\r\n\rb\r\n"},
        {"zero byte", {std::string("a\0b", 3)}, std::string("a\0b\r\n", 5)},
        {"8-bit bytes", {"caf\xE9"}, "caf\xE9\r\n"},
    };
    for (const auto& row : rows) {
        ::unlink("spool");
        mail::SpoolFile file;
        ASSERT_TRUE(file.Adopt(CreateSpool(), "spool")) << row.row;
        for (const std::string& line : row.lines)
            EXPECT_TRUE(file.WriteLine(line)) << row.row;
        EXPECT_TRUE(file.Close()) << row.row;
        EXPECT_EQ(ReadFile("spool"), row.expected) << row.row;
    }
}

TEST_F(StoreTest, SpoolFileWritesTheFileItWasGivenWhateverBecomesOfItsName)
{
    mail::SpoolFile file;
    EXPECT_FALSE(file.Adopt(platform::HeldFd(), "spool"));
    EXPECT_FALSE(file.IsOpen());

    ASSERT_TRUE(file.Adopt(CreateSpool(), "spool"));
    EXPECT_TRUE(file.IsOpen());
    platform::Result<platform::HeldFd> created = platform::CreateHeldExclusive(AT_FDCWD, "other");
    ASSERT_TRUE(created);
    platform::HeldFd other = *std::move(created);
    ASSERT_TRUE(other);
    EXPECT_FALSE(file.Adopt(std::move(other), "other"));  // one file at a time
    EXPECT_TRUE(platform::OpenForReading("other")) << "the refused file is no longer held";

    // A racer that swaps the name for a link to another file gains nothing: the lines go to the
    // file created, which a reader of the link never sees.
    ASSERT_TRUE(WriteFile("outside", "untouched"));
    ASSERT_EQ(::rename("spool", "moved-away"), 0);
    ASSERT_EQ(::symlink("outside", "spool"), 0);
    EXPECT_TRUE(file.WriteLine("line"));
    EXPECT_TRUE(file.Close());
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(ReadFile("moved-away"), "line\r\n");
    EXPECT_EQ(ReadFile("outside"), "untouched");
}

TEST_F(StoreTest, SpoolFileKeepsEveryByteOfALargeMessage)
{
    mail::SpoolFile file;
    ASSERT_TRUE(file.Adopt(CreateSpool(), "spool"));
    std::string expected;
    for (int i = 0; i < 20'000; ++i) {  // far more than one buffer
        const std::string line = "line " + std::to_string(i);
        ASSERT_TRUE(file.WriteLine(line));
        expected += line + "\r\n";
    }
    ASSERT_TRUE(file.Close());
    // All 228,890 bytes are compared: 7 per line for the word, blank and ending, plus 88,890
    // digits.
    EXPECT_EQ(ReadFile("spool"), expected);
}

TEST_F(StoreTest, DestroyedSpoolFileIsClosedAndLeftBehind)
{
    {
        mail::SpoolFile file;
        ASSERT_TRUE(file.Adopt(CreateSpool(), "spool"));
        ASSERT_TRUE(file.WriteLine("partial"));
    }
    // Nothing called Close, so the destructor has to write out what was still buffered.
    EXPECT_EQ(ReadFile("spool"), "partial\r\n");
    EXPECT_TRUE(platform::OpenForReading("spool"));
}

TEST_F(StoreTest, FailedWritesSurfaceAndTheSpoolFileCanStillBeDeleted)
{
    MakeStoreDirectories();
    const struct {
        const char* row;
        int lines;  // a few lines fail at Close; many fail while writing
    } rows[] = {{"short message", 3}, {"long message", 20'000}};
    for (const auto& row : rows) {
        mail::SpoolFile file;
        const auto spool = store.CreateSpoolFile(file);
        ASSERT_TRUE(spool) << row.row;
        bool allWritten = true;
        {
            // The fault covers Close as well, since three short lines are merely buffered and fail
            // only when Close writes them out.
            FailingWrites fault;
            // WriteLine stands left of the && so that it runs for each line, also after one has
            // failed.
            for (int i = 0; i < row.lines; ++i)
                allWritten = file.WriteLine("line " + std::to_string(i)) && allWritten;
            EXPECT_FALSE(file.Close()) << row.row;
        }
        EXPECT_EQ(allWritten, row.lines < 1000) << row.row;
        EXPECT_FALSE(file.WriteLine("after close")) << row.row;
        EXPECT_TRUE(store.DeleteSpoolFile(*spool)) << row.row;
        EXPECT_FALSE(Exists(*spool)) << row.row;
    }
}

// The first failure's reason is the one every later write and the close give.
TEST_F(StoreTest, WritesStayFailedOnceOneFailed)
{
    mail::SpoolFile file;
    ASSERT_TRUE(file.Adopt(CreateSpool(), "spool"));
    const std::string reason = "cannot write spool: " + std::string(std::strerror(ENOSPC));
    {
        FailingWrites fault;
        std::string failed;
        // Early lines are accepted into the buffer, so the loop goes on until a write reaches the
        // disk; ReasonOf gives an empty string for success.
        for (int i = 0; i < 20'000 && failed.empty(); ++i)
            failed = ReasonOf(file.WriteLine("line"));
        ASSERT_EQ(failed, reason);
    }
    // The fault is off again here, so only a remembered error can refuse this line.
    EXPECT_EQ(ReasonOf(file.WriteLine("no longer accepted")), reason);
    EXPECT_EQ(ReasonOf(file.Close()), reason);
    // Close does not retry the buffered lines either, so the file stays empty.
    EXPECT_EQ(ReadFile("spool"), "");
}

}  // namespace
