/*
 * Relies on substr clamping its length, so an empty line gives an empty word.
 */
#include "mail/CommandWord.h"

#include "mail/AsciiCase.h"

namespace mail {

std::string CommandWord(std::string_view line)
{
    std::string word(line.substr(0, 4));
    for (char& c : word)
        c = UpperAscii(c);
    return word;
}

}  // namespace mail
