// Sequence sets: what each form holds once "*" has its value, and a test per number that costs a
// search among the ranges, not a walk through all of them.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "imap/SequenceSet.h"

namespace {

// The numbers 1..12 the set holds, as a string of them.
std::string Held(std::string_view text, std::uint32_t largest)
{
    const std::optional<imap::SequenceSet> set = imap::SequenceSet::Parse(text);
    if (!set)
        return "invalid";
    const imap::ResolvedSet resolved = set->Resolve(largest);
    std::string held;
    for (std::uint32_t n = 1; n <= 12; ++n)
        if (resolved.Contains(n))
            held += (held.empty() ? "" : " ") + std::to_string(n);
    return held;
}

TEST(SequenceSet, HoldsWhatEachFormNames)
{
    const struct {
        const char* text;
        std::uint32_t largest;
        const char* held;
    } cases[] = {
        {"3", 10, "3"},
        {"2:4,9", 10, "2 3 4 9"},
        {"5:2", 10, "2 3 4 5"},               // either order
        {"9:*", 6, "6 7 8 9"},                // "*" below the range's other end
        {"*", 7, "7"},
        {"1:3,2:5,5,11:12,12", 12, "1 2 3 4 5 11 12"},  // overlapping and repeated
        {"4,1,3,2", 12, "1 2 3 4"},           // touching ranges merge, in any order
        {"*:4", 0, "1 2 3 4"},                // an empty mailbox's "*" is 0
        {"0", 5, "invalid"},
        {"1:", 5, "invalid"},
        {"01", 5, "invalid"},
        {"1,,2", 5, "invalid"},
        {"4294967296", 5, "invalid"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Held(c.text, c.largest), c.held) << c.text;
    const auto top = imap::SequenceSet::Parse("4294967295:4294967294,1")->Resolve(9);
    EXPECT_TRUE(top.Contains(4294967295u) && top.Contains(1) && !top.Contains(2));
}

TEST(SequenceSet, ATestOfEveryMessageAgainstTheLongestSetALineHoldsStaysCheap)
{
    // "1,3,5,...": about 13,000 ranges in a 64 KiB line, tested against 60,000 messages a hundred
    // times: billions of steps when each test walks the ranges, milliseconds with a search.
    std::string text = "1";
    for (std::uint32_t n = 3; text.size() < 64 * 1024 - 8; n += 2)
        text += "," + std::to_string(n);
    const imap::ResolvedSet set = imap::SequenceSet::Parse(text)->Resolve(60'000);
    const auto start = std::chrono::steady_clock::now();
    std::size_t held = 0;
    for (int round = 0; round < 100; ++round)
        for (std::uint32_t n = 1; n <= 60'000; ++n)
            held += set.Contains(n);
    EXPECT_EQ(held, 100u * (set.Ranges().size()));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
