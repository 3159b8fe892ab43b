/*
 * Checks a name's length, then its characters.
 */
#include "mail/PlainName.h"

namespace mail {

bool IsPlainName(std::string_view name)
{
    if (name.size() > kMaxPlainNameLength)
        return false;
    // The explicit 6 keeps the trailing zero byte in the searched set.
    return name.find_first_of(std::string_view("\\/:*?\0", 6)) == std::string_view::npos;
}

}  // namespace mail
