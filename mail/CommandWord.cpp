#include "mail/CommandWord.h"

#include <cctype>

namespace mail {

std::string CommandWord(std::string_view line)
{
    std::string word(line.substr(0, 4));
    for (char& c : word)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return word;
}

}  // namespace mail
