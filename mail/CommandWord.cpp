/*
 * Cuts a protocol line into an upper-cased four-character command word and blank-separated
 * arguments; the arguments are views into the caller's line, so they are valid only as long as its
 * text.
 */
#include "mail/CommandWord.h"

#include <algorithm>

#include "mail/AsciiCase.h"

namespace mail {

namespace {

constexpr bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

}  // namespace

std::string CommandWord(std::string_view line)
{
    std::string word(line.substr(0, 4));
    for (char& c : word)
        c = UpperAscii(c);
    return word;
}

std::vector<std::string_view> WordsAfter(std::string_view line, std::size_t skip)
{
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && IsBlank(line[at]))
            ++at;
        const std::size_t start = at;
        while (at < line.size() && !IsBlank(line[at]))
            ++at;
        // Blanks at the end of the line leave an empty run, which is no word.
        if (at > start)
            words.push_back(line.substr(start, at - start));
    }
    // Clamped, because erasing past the end is undefined: "QUIT" with a skip of 2 gives an empty
    // list.
    words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(std::min(skip, words.size())));
    return words;
}

}  // namespace mail
