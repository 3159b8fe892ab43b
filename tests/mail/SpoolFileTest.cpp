#include "mail/SpoolFile.h"

#include <string>
#include <vector>

#include "mail/StoreFixture.h"
#include "platform/FileSystem.h"

namespace {

using storetest::Exists;
using storetest::ReadFile;
using storetest::StoreTest;
using storetest::WriteFile;

// Turns the write fault seam on for the life of the object.
class FailingWrites {
public:
    FailingWrites() { platform::SetWriteFaultHook([] { return true; }); }
    ~FailingWrites() { platform::SetWriteFaultHook({}); }
};

TEST_F(StoreTest, SpoolFileWritesLinesInTextMode)
{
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
        ASSERT_TRUE(WriteFile("spool", "")) << row.row;
        mail::SpoolFile file;
        ASSERT_TRUE(file.Open("spool")) << row.row;
        for (const std::string& line : row.lines)
            EXPECT_TRUE(file.WriteLine(line)) << row.row;
        EXPECT_TRUE(file.Close()) << row.row;
        EXPECT_EQ(ReadFile("spool"), row.expected) << row.row;
    }
}

TEST_F(StoreTest, SpoolFileAppendsToAnExistingFileOnly)
{
    mail::SpoolFile file;
    EXPECT_FALSE(file.Open("missing"));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_FALSE(Exists("missing"));

    ASSERT_TRUE(WriteFile("spool", "before\r\n"));
    ASSERT_TRUE(file.Open("spool"));
    EXPECT_TRUE(file.IsOpen());
    EXPECT_FALSE(file.Open("spool"));  // one file at a time
    EXPECT_TRUE(file.WriteLine("after"));
    EXPECT_TRUE(file.Close());
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(ReadFile("spool"), "before\r\nafter\r\n");
}

TEST_F(StoreTest, SpoolFileKeepsEveryByteOfALargeMessage)
{
    ASSERT_TRUE(WriteFile("spool", ""));
    mail::SpoolFile file;
    ASSERT_TRUE(file.Open("spool"));
    std::string expected;
    for (int i = 0; i < 20'000; ++i) {  // far more than one buffer
        const std::string line = "line " + std::to_string(i);
        ASSERT_TRUE(file.WriteLine(line));
        expected += line + "\r\n";
    }
    ASSERT_TRUE(file.Close());
    EXPECT_EQ(ReadFile("spool"), expected);
}

TEST_F(StoreTest, DestroyedSpoolFileIsClosedAndLeftBehind)
{
    ASSERT_TRUE(WriteFile("spool", ""));
    {
        mail::SpoolFile file;
        ASSERT_TRUE(file.Open("spool"));
        ASSERT_TRUE(file.WriteLine("partial"));
    }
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
        const auto spool = store.CreateSpoolFile();
        ASSERT_TRUE(spool) << row.row;
        mail::SpoolFile file;
        ASSERT_TRUE(file.Open(*spool)) << row.row;
        bool allWritten = true;
        {
            FailingWrites fault;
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

TEST_F(StoreTest, WritesStayFailedOnceOneFailed)
{
    ASSERT_TRUE(WriteFile("spool", ""));
    mail::SpoolFile file;
    ASSERT_TRUE(file.Open("spool"));
    {
        FailingWrites fault;
        bool failed = false;
        for (int i = 0; i < 20'000 && !failed; ++i)
            failed = !file.WriteLine("line");
        ASSERT_TRUE(failed);
    }
    EXPECT_FALSE(file.WriteLine("no longer accepted"));
    EXPECT_FALSE(file.Close());
    EXPECT_EQ(ReadFile("spool"), "");
}

}  // namespace
