#include "platform/IniFile.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <climits>

#include "platform/PrivateFile.h"
#include "platform/TrimBlanks.h"

namespace platform {
namespace {

// A settings file is a few lines; anything bigger is not ours and reads as empty.
constexpr std::size_t kMaxFileSize = 1024 * 1024;

struct SwitchSpelling {
    std::string_view text;  // in lower case
    bool on;
};

constexpr std::array<SwitchSpelling, 8> kSwitchSpellings{{
    {"1", true}, {"0", false}, {"true", true}, {"false", false},
    {"yes", true}, {"no", false}, {"on", true}, {"off", false},
}};

bool SameLetters(std::string_view text, std::string_view lower)
{
    return std::ranges::equal(text, lower, [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
}

}  // namespace

void IniFile::Parse(std::string_view text)
{
    m_lines.clear();
    std::string section;
    // A final newline adds no empty line: "a=1\n" and "a=1" both give one line.
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view raw = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        const std::string_view line = TrimBlanks(raw);
        Line entry{section, {}, std::string(TrimBlanks(raw))};
        // A header switches the section for the lines after it and belongs to that section itself,
        // which lets SetInt find a section that has no keys yet.
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            section = std::string(TrimBlanks(line.substr(1, line.size() - 2)));
            entry.section = section;
        } else if (const auto equals = line.find('='); equals != std::string_view::npos && line.front() != ';'
                                                    && line.front() != '#') {
            entry.key = std::string(TrimBlanks(line.substr(0, equals)));
        }
        m_lines.push_back(std::move(entry));
    }
}

void IniFile::Load(const std::string& path)
{
    const Result<FileContents> contents = ReadSmallFile(path, kMaxFileSize);
    // Parse runs on failure too, so the lines of an earlier load never linger.
    Parse(contents ? contents->text : std::string());
}

const IniFile::Line* IniFile::Find(std::string_view section, std::string_view key) const
{
    // The first match wins when a key is repeated; SetInt changes the same one.
    for (const Line& line : m_lines) {
        if (!line.key.empty() && line.section == section && line.key == key)
            return &line;
    }
    return nullptr;
}

std::optional<std::string> IniFile::GetString(std::string_view section, std::string_view key) const
{
    const Line* line = Find(section, key);
    if (line == nullptr)
        return std::nullopt;
    // Only the first '=' separates, so "a = b=c" yields "b=c".
    return std::string(TrimBlanks(std::string_view(line->text).substr(line->text.find('=') + 1)));
}

int IniFile::GetInt(std::string_view section, std::string_view key, int fallback) const
{
    const auto text = GetString(section, key);
    if (!text || text->empty())
        return fallback;
    long value = 0;
    const char* end = text->data() + text->size();
    const auto [stop, error] = std::from_chars(text->data(), end, value);
    // The whole value must be consumed: "12x" gives the fallback. The int bounds matter where long
    // is wider than int.
    if (error != std::errc() || stop != end || value < INT_MIN || value > INT_MAX)
        return fallback;
    return static_cast<int>(value);
}

bool IniFile::GetSwitch(std::string_view section, std::string_view key, bool fallback,
                        std::vector<std::string>& unreadable) const
{
    const auto text = GetString(section, key);
    if (!text || text->empty())
        return fallback;
    for (const SwitchSpelling& spelling : kSwitchSpellings) {
        if (SameLetters(*text, spelling.text))
            return spelling.on;
    }
    unreadable.push_back("[" + std::string(section) + "] " + std::string(key) + "=" + *text +
                         " is not 1/0, true/false, yes/no or on/off; using " + (fallback ? "1" : "0"));
    return fallback;
}

std::uint16_t IniFile::GetPort(std::string_view section, std::string_view key, std::uint16_t fallback,
                              std::uint16_t lowest) const
{
    const int value = GetInt(section, key, fallback);
    // With `lowest` 1024, a stored 80 or 70000 gives the fallback, which is itself not checked
    // against the range.
    return value >= lowest && value <= 65535 ? static_cast<std::uint16_t>(value) : fallback;
}

void IniFile::SetInt(std::string_view section, std::string_view key, int value)
{
    std::string text = std::string(key) + "=" + std::to_string(value);
    std::optional<std::size_t> last;  // the section's last line that is not blank
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        Line& line = m_lines[i];
        if (line.section != section)
            continue;
        if (line.key == key) {
            line.text = std::move(text);
            return;
        }
        if (!line.text.empty())
            last = i;
    }
    if (!last) {
        if (!m_lines.empty() && !m_lines.back().text.empty())
            m_lines.push_back({m_lines.back().section, {}, ""});
        m_lines.push_back({std::string(section), {}, "[" + std::string(section) + "]"});
        last = m_lines.size() - 1;
    }
    // Inserting after the last non-blank line keeps the blank lines before the next section: in
    // "[A]", "x=1", "", "[B]" a new key of A goes in at index 2.
    m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(*last + 1),
                   Line{std::string(section), std::string(key), std::move(text)});
}

std::string IniFile::Serialize() const
{
    std::string text;
    for (const Line& line : m_lines) {
        text += line.text;
        text += '\n';
    }
    return text;
}

Result<void> IniFile::Save(const std::string& path) const
{
    return WritePrivateFile(path, Serialize());
}

}  // namespace platform
