// Renders FETCH items and SEARCH tests of one message file with imap::MessageView, for the
// comparison with another IMAP server's answers (tests/imap/test_fetch_differential.py):
//   imap_fetch_render FILE ITEM          ENVELOPE, BODYSTRUCTURE, BODY, RFC822.SIZE,
//                                        BODY[section] and BODY[section]<origin.count>
//   imap_fetch_render FILE search KEY... FROM/TO/CC/BCC/SUBJECT/BODY/TEXT text, HEADER name text,
//                                        SENTBEFORE/SENTON/SENTSINCE d-Mon-yyyy, LARGER/SMALLER n
// An item prints as a server sends it after "* n FETCH (" ("BODY[1] {5}" CR LF "hello"); a search
// prints 1 when the message matches and 0 when not. Exit status 2: a usage or file error.
#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "imap/ImapString.h"
#include "imap/MessageView.h"
#include "mail/AsciiCase.h"

namespace {

int Usage()
{
    std::cerr << "usage: imap_fetch_render FILE ITEM | FILE search KEY [ARG...]\n";
    return 2;
}

// Folds ASCII letters only, so other bytes in a section label pass through unchanged.
std::string Upper(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = mail::UpperAscii(c);
    return out;
}

// Reads d-Mon-yyyy with the month in any case; an unknown month gives nullopt. The result is built
// from the numbers as they stand, with no check that the day exists in that month.
std::optional<std::chrono::year_month_day> ParseDate(std::string_view text)
{
    static constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                                  "jul", "aug", "sep", "oct", "nov", "dec"};
    unsigned day = 0, year = 0;
    const std::size_t dash1 = text.find('-'), dash2 = text.rfind('-');
    // The two dashes must enclose exactly three characters: in "1-Feb-2024" they stand at 1 and 5.
    // A lone dash gives the same position twice and is refused here as well.
    if (dash1 == std::string_view::npos || dash2 != dash1 + 4)
        return std::nullopt;
    std::from_chars(text.data(), text.data() + dash1, day);
    std::from_chars(text.data() + dash2 + 1, text.data() + text.size(), year);
    for (unsigned m = 0; m < kMonths.size(); ++m) {
        if (mail::EqualsIgnoringAsciiCase(text.substr(dash1 + 1, 3), kMonths[m]))
            return std::chrono::year_month_day(std::chrono::year(static_cast<int>(year)), std::chrono::month(m + 1),
                                               std::chrono::day(day));
    }
    return std::nullopt;
}

// Gives nullopt for an unknown key, a wrong number of arguments or an unreadable date, which main
// turns into the usage message; false means a valid test that did not match.
std::optional<bool> Search(const imap::MessageView& view, const std::vector<std::string>& args)
{
    if (args.empty())
        return std::nullopt;
    const std::string key = Upper(args[0]);
    // HEADER is the one key with two arguments, so it has to be handled before the check for
    // exactly two entries below.
    if (key == "HEADER" && args.size() == 3)
        return view.HeaderContains(args[1], args[2]);
    if (args.size() != 2)
        return std::nullopt;
    for (const char* field : {"FROM", "TO", "CC", "BCC", "SUBJECT"}) {
        if (key == field)
            return view.HeaderContains(field, args[1]);
    }
    if (key == "BODY")
        return view.BodyContains(args[1]);
    if (key == "TEXT")
        return view.TextContains(args[1]);
    if (key == "LARGER" || key == "SMALLER") {
        const std::uint64_t size = std::stoull(args[1]);
        return key == "LARGER" ? view.Size() > size : view.Size() < size;
    }
    // The keys left are the date tests. Whole days are compared, so SENTSINCE includes the day
    // itself and SENTBEFORE excludes it.
    const auto date = ParseDate(args[1]);
    const auto sent = view.SentDate();
    if (!date)
        return std::nullopt;
    if (key == "SENTBEFORE")
        return std::chrono::sys_days(sent) < std::chrono::sys_days(*date);
    if (key == "SENTON")
        return sent == *date;
    if (key == "SENTSINCE")
        return std::chrono::sys_days(sent) >= std::chrono::sys_days(*date);
    return std::nullopt;
}

// BODY[section]<origin.count> or BODY.PEEK[...]: the section and the partial, if any.
std::optional<std::string> Section(const imap::MessageView& view, std::string_view item)
{
    // The prefix is matched in capitals as typed, unlike the item names main compares after
    // folding. PEEK affects only what is accepted: the label printed below is BODY[ either way.
    const bool peek = item.starts_with("BODY.PEEK[");
    const std::size_t open = item.find('['), close = item.rfind(']');
    if (close == std::string_view::npos || (!peek && !item.starts_with("BODY[")))
        return std::nullopt;
    // For "BODY[1]<0.5>" the brackets stand at 4 and 6, which leaves "1" as the section and
    // "<0.5>" as the partial.
    const std::string_view inside = item.substr(open + 1, close - open - 1);
    const auto selector = imap::ParseSectionSelector(inside);
    if (!selector)
        return std::nullopt;
    // The label in capitals, as a server echoes it: BODY[HEADER.FIELDS (FROM)].
    std::string out = "BODY[" + Upper(inside) + "]";
    std::optional<imap::SectionBytes> bytes = view.Section(*selector);
    std::string_view partial = item.substr(close + 1);
    if (!partial.empty()) {
        std::uint64_t origin = 0, count = 0;
        const std::size_t dot = partial.find('.');
        // The front and back can be read because the partial isn't empty. In "<0.5>" the dot is at
        // 2, so the origin comes from the characters between "<" and the dot, and the count from
        // those between the dot and ">".
        if (partial.front() != '<' || partial.back() != '>' || dot == std::string_view::npos)
            return std::nullopt;
        std::from_chars(partial.data() + 1, partial.data() + dot, origin);
        std::from_chars(partial.data() + dot + 1, partial.data() + partial.size() - 1, count);
        // The label carries the origin without the count, as an IMAP response does: a request for
        // <0.5> is answered with <0>.
        out += "<" + std::to_string(origin) + ">";
        // A missing part has nothing to slice, but its label still gets the origin before the
        // empty answer below.
        if (bytes)
            bytes = bytes->Slice(origin, count);
    }
    // A part the message does not have is empty.
    if (!bytes)
        return out + " {0}\r\n";
    std::string text;
    // The bytes arrive in blocks and are gathered first, because a literal must state its length
    // ahead of its content. A failed read gives nullopt rather than a shortened answer.
    if (!view.Read(*bytes, [&](std::string_view block) { text += block; }))
        return std::nullopt;
    out += ' ';
    imap::AppendString(out, text);
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return Usage();
    platform::Result<imap::MessageView> view = imap::MessageView::Open(argv[1]);
    if (!view) {
        std::cerr << argv[1] << ": " << view.Error().reason << "\n";
        return 2;
    }
    const std::string item = argv[2];
    if (item == "search") {
        // The arguments after "search" may be none at all; Search refuses the empty list before it
        // looks at the key.
        const auto matched = Search(*view, std::vector<std::string>(argv + 3, argv + argc));
        if (!matched)
            return Usage();
        std::cout << (*matched ? "1" : "0") << "\n";
        return 0;
    }
    std::string out;
    const std::string upper = Upper(item);
    if (upper == "ENVELOPE") {
        out = "ENVELOPE " + view->Envelope();
    } else if (upper == "BODYSTRUCTURE" || upper == "BODY") {
        // One call serves both items: the flag is true for BODYSTRUCTURE and false for a bare
        // BODY. BODY with a bracket doesn't equal either name and goes on to Section.
        const platform::Result<std::string> structure = view->BodyStructure(upper == "BODYSTRUCTURE");
        if (!structure) {
            std::cerr << argv[1] << ": " << structure.Error().reason << "\n";
            return 2;
        }
        out = upper + " " + *structure;
    } else if (upper == "RFC822.SIZE") {
        out = "RFC822.SIZE " + std::to_string(view->Size());
    } else if (const auto section = Section(*view, item)) {
        out = *section;
    } else {
        return Usage();
    }
    // Written by length, so NUL bytes inside a literal reach the output, and no newline is added
    // to what a server would send.
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
