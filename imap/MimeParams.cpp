#include "imap/MimeParams.h"

#include <algorithm>

#include "mail/AsciiCase.h"

namespace imap {

namespace {

void SkipBlanks(std::string_view text, std::size_t& pos)
{
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r' || text[pos] == '\n'))
        ++pos;
}

// A token, or a quoted string without its quotes and escapes.
std::string ReadValue(std::string_view text, std::size_t& pos)
{
    std::string value;
    if (pos < text.size() && text[pos] == '"') {
        for (++pos; pos < text.size() && text[pos] != '"'; ++pos) {
            if (text[pos] == '\\' && pos + 1 < text.size())
                ++pos;
            value += text[pos];
        }
        ++pos;
        return value;
    }
    while (pos < text.size() && text[pos] != ';' && text[pos] != ' ' && text[pos] != '\t')
        value += text[pos++];
    return value;
}

// "name*2" and "name*2*" are pieces of "name" and "name*"; anything else is a name of its own.
std::string JoinedName(const std::string& name)
{
    const std::size_t star = name.find('*');
    if (star == std::string::npos || star == 0)
        return name;
    const bool encoded = name.back() == '*';
    const std::string_view digits(name.data() + star + 1, name.size() - star - 1 - (encoded ? 1 : 0));
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return name;
    return name.substr(0, star) + (encoded ? "*" : "");
}

}  // namespace

MimeParams ReadMimeParams(std::string_view value)
{
    MimeParams params;
    std::size_t pos = value.find(';');
    while (pos != std::string_view::npos && pos < value.size()) {
        ++pos;
        SkipBlanks(value, pos);
        const std::size_t equals = value.find('=', pos);
        const std::size_t semicolon = value.find(';', pos);
        if (equals == std::string_view::npos || equals > semicolon) {
            pos = semicolon;
            continue;
        }
        std::string name(value.substr(pos, equals - pos));
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
            name.pop_back();
        pos = equals + 1;
        SkipBlanks(value, pos);
        std::string text = ReadValue(value, pos);
        pos = value.find(';', pos);
        if (name.empty())
            continue;
        const std::string joined = JoinedName(name);
        const auto same = std::find_if(params.begin(), params.end(), [&](const auto& param) {
            return mail::EqualsIgnoringAsciiCase(param.first, joined);
        });
        if (joined != name && same != params.end())
            same->second += text;
        else
            params.emplace_back(joined, std::move(text));
    }
    return params;
}

}  // namespace imap
