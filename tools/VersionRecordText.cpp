#include "tools/VersionRecordText.h"

#include <charconv>
#include <map>
#include <vector>

#include "platform/TrimBlanks.h"

namespace tools {
namespace {

using platform::VersionEntry;
using platform::VersionFixedPart;

// The parts are views into `text`, so they last no longer than it does. Empty parts are kept and
// there is always at least one: "1..2" split at '.' gives "1", "" and "2", and an empty text gives
// one empty part.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const auto end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

// A decimal or 0x-prefixed hexadecimal number no larger than `max`.
std::optional<std::uint64_t> parseNumber(std::string_view text, std::uint64_t max)
{
    int base = 10;
    // A bare "0x" is too short to match and stays decimal, where the check for unread characters
    // refuses it. A leading zero alone means nothing special: "010" is ten.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // from_chars stops at the first character that is no digit, so "12ab" is refused only by
    // comparing `end`. It skips no blanks and takes no sign for an unsigned type; a number beyond
    // 64 bits comes back as an error.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value > max)
        return std::nullopt;
    return value;
}

// "a.b.c.d", four 16-bit numbers, as the high and low words of the fixed part.
bool parseVersion(std::string_view text, std::uint32_t& high, std::uint32_t& low)
{
    const auto parts = split(text, '.');
    if (parts.size() != 4)
        return false;
    std::uint32_t numbers[4];
    for (int i = 0; i < 4; ++i) {
        const auto number = parseNumber(parts[i], 0xFFFF);
        if (!number)
            return false;
        numbers[i] = static_cast<std::uint32_t>(*number);
    }
    // "5.1.2600.3" gives high 0x00050001 and low 0x0A280003. Both are written only once all four
    // numbers are good.
    high = numbers[0] << 16 | numbers[1];
    low = numbers[2] << 16 | numbers[3];
    return true;
}

bool parseWord(std::string_view text, std::uint32_t& out)
{
    const auto number = parseNumber(text, 0xFFFFFFFF);
    if (number)
        out = static_cast<std::uint32_t>(*number);
    return number.has_value();
}

bool parseDate(std::string_view text, VersionFixedPart& fixed)
{
    const auto number = parseNumber(text, UINT64_MAX);
    if (number) {
        // 0x0123456789ABCDEF is split into high 0x01234567 and low 0x89ABCDEF.
        fixed.dateHigh = static_cast<std::uint32_t>(*number >> 32);
        fixed.dateLow = static_cast<std::uint32_t>(*number);
    }
    return number.has_value();
}

// Pairs of 16-bit language and code page, stored as little-endian words.
std::optional<std::string> parseTranslations(std::string_view text)
{
    std::string bytes;
    for (std::string_view word : split(text, ' ')) {
        // Several spaces in a row leave empty parts, which don't count as numbers.
        if (word.empty())
            continue;
        const auto number = parseNumber(word, 0xFFFF);
        if (!number)
            return std::nullopt;
        // Low byte first: "0x0409 0x04B0" becomes the bytes 09 04 B0 04.
        bytes.push_back(static_cast<char>(*number & 0xFF));
        bytes.push_back(static_cast<char>(*number >> 8));
    }
    // Each number adds two bytes and a pair four, so three numbers (6 bytes) are refused, as is an
    // empty list.
    if (bytes.empty() || bytes.size() % 4 != 0)
        return std::nullopt;
    return bytes;
}

bool isTableName(std::string_view name)
{
    return name.size() == 8 && name.find_first_not_of("0123456789ABCDEFabcdef") == std::string_view::npos;
}

}  // namespace

std::variant<platform::VersionRecordContent, VersionTextError> ParseVersionRecordText(std::string_view text)
{
    platform::VersionRecordContent content;
    VersionFixedPart& fixed = content.fixed;
    using Setter = bool (*)(std::string_view, VersionFixedPart&);
    // Serves both the lookup of each key and the final check for missing ones, so a key added here
    // becomes mandatory too.
    const std::map<std::string_view, Setter> fixedKeys = {
        {"FileVersion", [](std::string_view v, VersionFixedPart& f) { return parseVersion(v, f.fileVersionHigh, f.fileVersionLow); }},
        {"ProductVersion", [](std::string_view v, VersionFixedPart& f) { return parseVersion(v, f.productVersionHigh, f.productVersionLow); }},
        {"FlagsMask", [](std::string_view v, VersionFixedPart& f) { return parseWord(v, f.flagsMask); }},
        {"Flags", [](std::string_view v, VersionFixedPart& f) { return parseWord(v, f.flags); }},
        {"OS", [](std::string_view v, VersionFixedPart& f) { return parseWord(v, f.operatingSystem); }},
        {"FileType", [](std::string_view v, VersionFixedPart& f) { return parseWord(v, f.fileType); }},
        {"FileSubtype", [](std::string_view v, VersionFixedPart& f) { return parseWord(v, f.fileSubtype); }},
        {"Date", parseDate},
    };
    std::map<std::string_view, int> seen;
    bool haveTranslation = false;
    std::string table;  // the string table being filled; empty before the first
    bool haveStrings = false;

    int number = 0;
    for (std::string_view rawLine : split(text, '\n')) {
        // Counted before blank lines and # comments are skipped, so the number in an error matches
        // the line in the file.
        ++number;
        const std::string_view line = platform::TrimBlanks(rawLine);
        if (line.empty() || line.front() == '#')
            continue;
        auto fail = [number](std::string message) { return VersionTextError{number, std::move(message)}; };

        if (line.front() == '[') {
            // The length check keeps `size() - 2` from wrapping around. Exactly one space may part
            // the two words, since a second one would make a third, empty part.
            const bool closed = line.size() >= 2 && line.back() == ']';
            const auto words = closed ? split(platform::TrimBlanks(line.substr(1, line.size() - 2)), ' ')
                                      : std::vector<std::string_view>{};
            if (words.size() != 2 || words[0] != "StringFileInfo" || !isTableName(words[1]))
                return fail("expected [StringFileInfo xxxxxxxx] with eight hexadecimal digits");
            // Never empty again from here on, so fixed keys and Translation must stand before the
            // first table header; later lines are all read as strings of a table.
            table = words[1];
            continue;
        }
        if (!table.empty()) {
            // Only the first '=' divides: "Comments = a=b" has the value "a=b". The npos check
            // must come before `equals + 1`, which would otherwise wrap to 0 and take the whole
            // line as the value.
            const auto equals = line.find('=');
            const std::string_view key = platform::TrimBlanks(line.substr(0, equals));
            if (equals == std::string_view::npos || key.empty())
                return fail("expected Key = Value");
            const std::string_view value = platform::TrimBlanks(line.substr(equals + 1));
            content.entries.push_back({"\\StringFileInfo\\" + table + "\\" + std::string(key),
                                       VersionEntry::Kind::Text, std::string(value)});
            haveStrings = true;
            continue;
        }

        const auto space = line.find_first_of(" \t");
        const std::string_view key = line.substr(0, space);
        // A key without a value gets an empty one, which the number parsers refuse.
        const std::string_view value = space == std::string_view::npos ? std::string_view{} : platform::TrimBlanks(line.substr(space));
        if (key == "Translation") {
            const auto bytes = parseTranslations(value);
            if (!bytes || haveTranslation)
                return fail("expected one Translation line of language and code-page pairs");
            content.entries.push_back({"\\VarFileInfo\\Translation", VersionEntry::Kind::Bytes, *bytes});
            haveTranslation = true;
            continue;
        }
        const auto setter = fixedKeys.find(key);
        if (setter == fixedKeys.end())
            return fail("unknown key '" + std::string(key) + "'");
        // operator[] starts a new key at 0, so its first use makes 1 and a second one 2.
        if (++seen[key] > 1)
            return fail("'" + std::string(key) + "' given twice");
        if (!setter->second(value, fixed))
            return fail("bad value for '" + std::string(key) + "'");
    }

    // The map is sorted, so of several missing keys the alphabetically first is named.
    for (const auto& [key, setter] : fixedKeys) {
        if (seen.count(key) == 0)
            return VersionTextError{0, "'" + std::string(key) + "' is missing"};
    }
    // Set by an entry, not by a header: a table without any strings does not count.
    if (!haveStrings)
        return VersionTextError{0, "no string table"};
    return content;
}

}  // namespace tools
