#include "imap/MailboxName.h"

#include <cstdint>
#include <optional>

#include "imap/Mailboxes.h"

namespace imap {

namespace {

std::optional<int> ModifiedBase64(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == ',')
        return 63;
    return std::nullopt;
}

// The encoded run after a "&", up to its "-": UTF-16 in modified base64 with no padding, each
// unit a character that could not have been written as itself, surrogates in pairs.
bool IsEncodedRun(std::string_view run)
{
    std::uint32_t bits = 0;
    int count = 0;
    bool highSurrogate = false;
    for (const char c : run) {
        const std::optional<int> value = ModifiedBase64(c);
        if (!value)
            return false;
        bits = (bits << 6) | static_cast<std::uint32_t>(*value);
        count += 6;
        if (count < 16)
            continue;
        count -= 16;
        const std::uint32_t unit = (bits >> count) & 0xFFFF;
        bits &= (1u << count) - 1;
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        if ((unit >= 0x20 && unit <= 0x7E) || low != highSurrogate)
            return false;
        highSurrogate = high;
    }
    // What is left over is padding: fewer than six bits, all zero.
    return count < 6 && bits == 0 && !highSurrogate;
}

}  // namespace

platform::Result<void> CheckMailboxName(std::string_view name)
{
    if (name.empty())
        return platform::Failure{"the mailbox name is empty"};
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c > 0x7E)
            return platform::Failure{"a mailbox name holds printable ASCII only (others in modified UTF-7)"};
        if (c == kHierarchyDelimiter && (i == 0 || name[i - 1] == kHierarchyDelimiter))
            return platform::Failure{"a mailbox name has no empty levels"};
        if (c != '&')
            continue;
        const std::size_t end = name.find('-', i + 1);
        if (end == std::string_view::npos || (end > i + 1 && !IsEncodedRun(name.substr(i + 1, end - i - 1))))
            return platform::Failure{"the mailbox name is not valid modified UTF-7"};
        i = end;
    }
    return {};
}

}  // namespace imap
