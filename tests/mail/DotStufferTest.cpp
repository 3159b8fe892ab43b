// The stuffing of message bytes for multi-line replies, fed whole and cut at every offset.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "mail/DotStuffer.h"

namespace {

// A message as stored and what the stuffer must make of it, both in the bytes it sends and in what
// it reports at the end.
struct Row {
    const char* name;
    std::string stored;
    std::optional<std::size_t> bodyLines;  // TOP's limit; none for RETR
    std::string sent;                      // the stuffed bytes
    // Empty if the output is empty or already ends in CR LF; otherwise CR LF, so that the
    // terminating line starts on a line of its own.
    std::string lineEnd;                   // what goes before the terminating line
    bool wantsMore;                        // false once the limit cut the message
};

// A body limit counts lines after the first empty line, so TOP 1 sends the header, the empty line
// and one body line. A bare LF ends a line for that count, yet it does not spare the CR LF before
// the terminator: "H\n\nb1\nb2\n" with limit 1 stops after "b1\n" and still asks for one.
const std::vector<Row> kRows = {
    {"empty message", "", std::nullopt, "", "", true},
    {"one line", "a\r\n", std::nullopt, "a\r\n", "", true},
    {"lines that begin with a dot", ".\r\n..\r\n.x\r\nx.\r\n", std::nullopt, "..\r\n...\r\n..x\r\nx.\r\n", "", true},
    {"no final line end", "a\r\nend", std::nullopt, "a\r\nend", "\r\n", true},
    {"a last line that is a lone dot", "a\r\n.", std::nullopt, "a\r\n..", "\r\n", true},
    {"a CR last", "a\r", std::nullopt, "a\r", "\r\n", true},
    {"a dot after a CR is inside a line", "a\r.b\r\n", std::nullopt, "a\r.b\r\n", "", true},
    {"TOP 0", "H: a\r\nH: b\r\n\r\nb1\r\n.b2\r\n", 0, "H: a\r\nH: b\r\n\r\n", "", false},
    {"TOP 1", "H: a\r\n\r\n.b1\r\nb2\r\n", 1, "H: a\r\n\r\n..b1\r\n", "", false},
    {"TOP 2 of a short body", "H: a\r\n\r\nb1\r\n", 2, "H: a\r\n\r\nb1\r\n", "", true},
    {"TOP of a body without a final line end", "H: a\r\n\r\nb1", 5, "H: a\r\n\r\nb1", "\r\n", true},
    {"TOP 0 without an empty line", "H: a\r\nH: b", 0, "H: a\r\nH: b", "\r\n", true},
    {"TOP 0 of an empty header", "\r\nb1\r\n", 0, "\r\n", "", false},
    {"a CR CR LF line is no empty line", "H\r\n\r\r\nx\r\n\r\nb\r\n", 0, "H\r\n\r\r\nx\r\n\r\n", "", false},
    {"LF line ends", "H\n\nb1\nb2\n", 1, "H\n\nb1\n", "\r\n", false},
    {"a bare LF last is no line end for the terminator", "a\r\nb\n", std::nullopt, "a\r\nb\n", "\r\n", true},
};

// Feeds the pieces in order, stopping where the stuffer says it needs no more.
struct Outcome {
    std::string sent;
    std::string lineEnd;
    // Starts as true for the case where there are no pieces at all: the empty message fed byte by
    // byte never reaches Feed, and its row expects true.
    bool wantsMore = true;
};

// Feed adds to the same string for each piece, so sent holds the whole output at the end. The line
// end is asked for last, since it depends on the bytes that went before.
Outcome Stuff(const Row& row, const std::vector<std::string_view>& pieces)
{
    mail::DotStuffer stuffer(row.bodyLines);
    Outcome outcome;
    for (const std::string_view piece : pieces) {
        outcome.wantsMore = stuffer.Feed(piece, outcome.sent);
        if (!outcome.wantsMore)
            break;
    }
    outcome.lineEnd = stuffer.LineEndBeforeTerminator();
    return outcome;
}

void ExpectOutcome(const Row& row, const Outcome& outcome)
{
    EXPECT_EQ(outcome.sent, row.sent);
    EXPECT_EQ(outcome.lineEnd, row.lineEnd);
    EXPECT_EQ(outcome.wantsMore, row.wantsMore);
}

TEST(DotStuffer, SameOutputHoweverTheBytesAreCut)
{
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        const std::string_view all = row.stored;
        {
            // The inner scope ends this trace, so that it does not label failures of the cuts
            // below.
            SCOPED_TRACE("whole");
            ExpectOutcome(row, Stuff(row, {all}));
        }
        // Three pieces at every pair of offsets cover every two-piece cut and empty pieces too.
        for (std::size_t first = 0; first <= all.size(); ++first) {
            // Starting at first allows an empty middle piece, and running up to size() allows an
            // empty last one. For the three bytes of "a\r\n" this makes 10 cuts.
            for (std::size_t second = first; second <= all.size(); ++second) {
                SCOPED_TRACE("cut at " + std::to_string(first) + " and " + std::to_string(second));
                ExpectOutcome(row, Stuff(row, {all.substr(0, first), all.substr(first, second - first), all.substr(second)}));
            }
        }
        std::vector<std::string_view> bytes;
        for (std::size_t i = 0; i < all.size(); ++i)
            bytes.push_back(all.substr(i, 1));
        SCOPED_TRACE("one byte at a time");
        ExpectOutcome(row, Stuff(row, bytes));
    }
}

}  // namespace
