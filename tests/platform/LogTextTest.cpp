// A log's text: its bounds in lines and bytes, the cut of over-long lines, and its line breaks.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/LogText.h"

// The bytes this test program holds allocated, and the most it held since the last reset, for
// the memory an append takes on the way.
namespace {
std::size_t g_liveBytes = 0;
std::size_t g_peakBytes = 0;
// Each block carries its size in front, kept at the alignment new guarantees.
constexpr std::size_t kHeader = alignof(std::max_align_t);
}  // namespace

void* operator new(std::size_t size)
{
    void* block = std::malloc(size + kHeader);
    if (block == nullptr)
        throw std::bad_alloc();
    *static_cast<std::size_t*>(block) = size;
    g_liveBytes += size;
    g_peakBytes = std::max(g_peakBytes, g_liveBytes);
    return static_cast<char*>(block) + kHeader;
}

void operator delete(void* memory) noexcept
{
    if (memory == nullptr)
        return;
    void* block = static_cast<char*>(memory) - kHeader;
    g_liveBytes -= *static_cast<std::size_t*>(block);
    std::free(block);
}

void operator delete(void* memory, std::size_t) noexcept
{
    operator delete(memory);
}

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

// Megabytes of each kind of line break in one append: the lines come out right, and the time
// stays far below what a search of the rest of the text at every break took (seconds for one
// pattern, where a pass takes milliseconds).
TEST(LogText, SplitsEveryPatternOfLineBreaksInTimeLinearInTheText)
{
    constexpr std::size_t kRepeats = 1 << 20;
    const auto repeated = [](std::string_view unit, std::size_t times) {
        std::string text;
        text.reserve(unit.size() * times + 1);
        for (std::size_t i = 0; i < times; ++i)
            text += unit;
        return text;
    };
    struct Row {
        const char* name;
        std::string text;
        std::uint64_t breaks;
        std::string line;  // every ended line that is kept
    };
    const Row rows[] = {
        {"lone CRs", repeated("\r", 2 * kRepeats), 2 * kRepeats, ""},
        {"lone CRs and one LF at the end", repeated("\r", 2 * kRepeats) + "\n", 2 * kRepeats, ""},
        {"text between lone CRs", repeated("ab\r", kRepeats), kRepeats, "ab"},
        {"LFs", repeated("\n", 2 * kRepeats), 2 * kRepeats, ""},
        {"CR LF", repeated("ab\r\n", kRepeats), kRepeats, "ab"},
        {"a lone CR before each CR LF", repeated("\r\r\n", kRepeats), 2 * kRepeats, ""},
        // An LF, then CR LF pairs across the units, then the last CR on its own.
        {"LF CR", repeated("\n\r", kRepeats), kRepeats + 1, ""},
    };
    for (const Row& row : rows) {
        LogText text;
        const auto started = std::chrono::steady_clock::now();
        text.Append(row.text);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        EXPECT_LT(took.count(), 2.0) << row.name;
        ASSERT_EQ(text.EndLine(), row.breaks + 1) << row.name;
        for (std::uint64_t n = text.FirstLine(); n + 1 < text.EndLine(); ++n)
            ASSERT_EQ(text.Line(n), row.line) << row.name << ", line " << n;
        EXPECT_EQ(text.Line(text.EndLine() - 1), "") << row.name;
    }
}

// A text of many short lines is held to the bounds while it is split, not only once it is in:
// the blocks the oldest lines filled are reused for the newest on the way.
TEST(LogText, AppendingALongTextOfShortLinesTakesMemoryInProportion)
{
    constexpr std::size_t kSize = 1 << 20;
    const struct {
        const char* name;
        std::string text;
    } rows[] = {
        {"lone CRs", std::string(kSize, '\r')},
        {"LFs", std::string(kSize, '\n')},
        {"CR LFs", [] { std::string text; for (std::size_t i = 0; i < kSize / 2; ++i) text += "\r\n"; return text; }()},
    };
    for (const auto& row : rows) {
        LogText text;
        const std::size_t before = g_liveBytes;
        g_peakBytes = before;
        text.Append(row.text);
        EXPECT_LE(g_peakBytes - before, 2 * kSize) << row.name;
        EXPECT_LE(text.LineCount(), LogText::kMaxLines) << row.name;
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
