#include "platform/IniFile.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "platform/XdgPaths.h"

namespace platform {
namespace {

std::string_view Trim(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

bool WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;  // interrupted before anything was written: try again
        if (written <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

void IniFile::Parse(std::string_view text)
{
    m_lines.clear();
    std::string section;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view raw = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        const std::string_view line = Trim(raw);
        Line entry{section, {}, std::string(Trim(raw))};
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            section = std::string(Trim(line.substr(1, line.size() - 2)));
            entry.section = section;
        } else if (const auto equals = line.find('='); equals != std::string_view::npos && line.front() != ';'
                                                    && line.front() != '#') {
            entry.key = std::string(Trim(line.substr(0, equals)));
        }
        m_lines.push_back(std::move(entry));
    }
}

void IniFile::Load(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    if (in)
        text << in.rdbuf();
    Parse(text.str());
}

const IniFile::Line* IniFile::Find(std::string_view section, std::string_view key) const
{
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
    return std::string(Trim(std::string_view(line->text).substr(line->text.find('=') + 1)));
}

int IniFile::GetInt(std::string_view section, std::string_view key, int fallback) const
{
    const auto text = GetString(section, key);
    if (!text || text->empty())
        return fallback;
    long value = 0;
    const char* end = text->data() + text->size();
    const auto [stop, error] = std::from_chars(text->data(), end, value);
    if (error != std::errc() || stop != end || value < INT_MIN || value > INT_MAX)
        return fallback;
    return static_cast<int>(value);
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

bool IniFile::Save(const std::string& path) const
{
    const auto slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    if (!MakeDirectories(dir))
        return false;
    const std::string temp = path + ".tmp" + std::to_string(::getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool written = WriteAll(fd, Serialize()) && ::fsync(fd) == 0;
    if (::close(fd) != 0 || !written || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    // Make the rename itself durable.
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

}  // namespace platform
