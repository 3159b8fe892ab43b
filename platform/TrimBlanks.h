#pragma once

#include <string_view>

namespace platform {

// The text without the spaces, tabs and carriage returns at either end (lines of our own text
// files, which may have been edited on a system that ends lines with CR LF).
inline std::string_view TrimBlanks(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

}  // namespace platform
