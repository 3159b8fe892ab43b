// A log's text: its bounds in lines and bytes, and the cut of over-long lines.
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/LogText.h"

namespace {

using platform::LogText;

// Walks line numbers rather than indexes: the range is half open from FirstLine() to EndLine(),
// and its start moves up when lines are dropped or cleared.
std::vector<std::string> KeptLines(const LogText& text)
{
    std::vector<std::string> lines;
    for (std::uint64_t n = text.FirstLine(); n < text.EndLine(); ++n)
        lines.emplace_back(text.Line(n));
    return lines;
}

// Every kept line is the entry of its number, in order, up to the last one appended.
void ExpectTheNewestEntries(const LogText& text, int entries, const std::string& body)
{
    // An entry ends in a break, which opens an empty line after it. Entries 0 to n-1 therefore
    // leave EndLine() at n + 1, for example 4 after three entries.
    ASSERT_EQ(text.EndLine(), static_cast<std::uint64_t>(entries) + 1);
    for (std::uint64_t n = text.FirstLine(); n + 1 < text.EndLine(); ++n)
        ASSERT_EQ(text.Line(n), std::to_string(n) + body) << "line " << n;
    EXPECT_EQ(text.Line(text.EndLine() - 1), "");
}

TEST(LogText, KeepsAtMostTheLineBoundDroppingTheOldestInBlocks)
{
    LogText text;
    int entries = 0;
    // Running to three times the bound makes the text drop lines again and again, and the bound is
    // checked after each append, not just at the end.
    for (; entries < 3 * static_cast<int>(LogText::kMaxLines); ++entries) {
        text.Append({std::to_string(entries), " line", "\r\n"});
        ASSERT_LE(text.LineCount(), LogText::kMaxLines) << "after entry " << entries;
    }
    // The lower bound catches a text that drops more than a block at a time; the upper one alone
    // would also pass for a text that kept nothing.
    EXPECT_GT(text.LineCount(), LogText::kMaxLines - LogText::kBlockLines);
    ExpectTheNewestEntries(text, entries, " line");
}

TEST(LogText, KeepsAtMostTheByteBound)
{
    LogText text;
    const std::string body(3000, 'x');
    int entries = 0;
    for (; entries < 6000; ++entries) {
        text.Append({std::to_string(entries), body, "\r\n"});
        ASSERT_LE(text.ByteCount(), LogText::kMaxBytes) << "after entry " << entries;
    }
    EXPECT_GT(text.ByteCount(), LogText::kMaxBytes - LogText::kBlockBytes);
    // Staying under the line bound shows that it was the byte bound that did the dropping here.
    EXPECT_LT(text.LineCount(), LogText::kMaxLines);
    ExpectTheNewestEntries(text, entries, body);
}

TEST(LogText, CutsALongLineOnceWithAMarkerAndGoesOnWithTheNext)
{
    const std::size_t limit = LogText::kMaxLineBytes;
    const std::string marker(LogText::kCutMarker);
    struct Row {
        const char* name;
        std::vector<std::string> appends;
        std::vector<std::string> expectedLines;
    };
    // The bytes of a line count across appends, so 100 appends of 100 bytes are cut once. In the
    // last row the bytes after the cut are dropped, yet the lone "\r" still ends that line and
    // "\n" ends "b".
    const Row rows[] = {
        {"at the limit: whole", {std::string(limit, 'a') + "\r\nb"}, {std::string(limit, 'a'), "b"}},
        {"one byte over: cut", {std::string(limit + 1, 'a') + "\r\nb"}, {std::string(limit, 'a') + marker, "b"}},
        {"a megabyte in one append", {"< " + std::string(1 << 20, 'a') + "\r\n"}, {"< " + std::string(limit - 2, 'a') + marker, ""}},
        {"growing over many appends", std::vector<std::string>(100, std::string(100, 'a')),
         {std::string(limit, 'a') + marker}},
        {"a cut line's break still counts", {std::string(limit + 5, 'a'), "\rb\nc"},
         {std::string(limit, 'a') + marker, "b", "c"}},
    };
    for (const Row& row : rows) {
        LogText text;
        for (const std::string& bytes : row.appends)
            text.Append(bytes);
        EXPECT_EQ(KeptLines(text), row.expectedLines) << row.name;
    }
}

TEST(LogText, ClearingEmptiesAndNumbersGoOn)
{
    LogText text;
    text.Append("one\r\ntwo\r");
    text.Clear();
    EXPECT_EQ(text.LineCount(), 1u);
    EXPECT_EQ(text.FirstLine(), 3u);
    EXPECT_EQ(text.ByteCount(), 0u);
    // The "\r" before the clear does not pair with this "\n": the "\n" is a break of its own,
    // ending the empty line and putting "three" on the next.
    text.Append("\nthree");
    EXPECT_EQ(KeptLines(text), (std::vector<std::string>{"", "three"}));
}

TEST(LogText, RefusesLimitsItCannotHold)
{
    const std::size_t marker = LogText::kCutMarker.size();
    struct Row {
        const char* name;
        platform::LogTextLimits limits;
        bool holds;
    };
    // Limits not named in a row keep their defaults. A cut line takes maxLineBytes plus the marker
    // and must fit in a block: the smallest row fits exactly, the last one needs 101 bytes where a
    // block has 100.
    const Row rows[] = {
        {"the defaults", {}, true},
        {"the smallest", {.maxLines = 1, .maxBytes = marker, .blockLines = 1, .blockBytes = marker, .maxLineBytes = 0}, true},
        {"no line in a block", {.blockLines = 0}, false},
        {"a block over the line bound", {.maxLines = 3, .blockLines = 4}, false},
        {"a block over the byte bound", {.maxBytes = 100, .blockBytes = 101, .maxLineBytes = 10}, false},
        {"a cut line over a block", {.blockBytes = 100, .maxLineBytes = 101 - marker}, false},
    };
    for (const Row& row : rows) {
        if (row.holds)
            EXPECT_NO_THROW(LogText{row.limits}) << row.name;
        else
            EXPECT_THROW(LogText{row.limits}, std::invalid_argument) << row.name;
    }
}

}  // namespace
