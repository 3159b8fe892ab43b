/*
 * Holds user and hash lines as a list of parsed lines that can be searched, edited and written
 * back. Parse fills the list through ParseLine, lookups and edits touch only lines marked as
 * entries, and Serialize joins the stored text of every line. User names match without regard to
 * ASCII case.
 */
#include "mail/PasswordFile.h"

#include "mail/AsciiCase.h"
#include "mail/PlainName.h"

#include <algorithm>
#include <cassert>

namespace mail {
PasswordFile::Line PasswordFile::ParseLine(std::string_view text)
{
    Line line;
    // Stored before the CR is cut, so an untouched CR LF line is written back with its CR.
    line.text = text;
    // A file edited on another system may end its lines in CR LF; crypt strings never hold CR.
    if (!text.empty() && text.back() == '\r')
        text.remove_suffix(1);
    // A plain name holds no ':', so the first one ends the name.
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        return line;
    const std::string_view user = text.substr(0, colon);
    // Later colons stay in the hash: "bob:a:b" gives user "bob" and hash "a:b".
    const std::string_view hash = text.substr(colon + 1);
    if (!IsPlainName(user) || hash.empty())
        return line;
    line.isEntry = true;
    line.user = user;
    line.hash = hash;
    return line;
}

void PasswordFile::Parse(std::string_view text)
{
    m_lines.clear();
    while (!text.empty()) {
        // A last line without LF gives npos, so substr takes the rest and the loop ends.
        const std::size_t end = text.find('\n');
        m_lines.push_back(ParseLine(text.substr(0, end)));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
}

std::string PasswordFile::Serialize() const
{
    std::string text;
    for (const Line& line : m_lines) {
        text += line.text;
        text += '\n';
    }
    return text;
}

const std::string* PasswordFile::FindHash(std::string_view user) const
{
    for (const Line& line : m_lines) {
        // The pointer leads into m_lines, so it holds only until the next Parse, Set or Remove.
        if (line.isEntry && EqualsIgnoringAsciiCase(line.user, user))
            return &line.hash;
    }
    return nullptr;
}

const std::string* PasswordFile::FirstHash() const
{
    for (const Line& line : m_lines) {
        if (line.isEntry)
            return &line.hash;
    }
    return nullptr;
}

void PasswordFile::Set(std::string_view user, std::string_view hash)
{
    assert(hash.find('\n') == std::string_view::npos);
    Line entry = ParseLine(std::string(user) + ':' + std::string(hash));
    assert(entry.isEntry && "callers store only plain names and real hashes");
    auto first = std::find_if(m_lines.begin(), m_lines.end(), [&](const Line& line) {
        return line.isEntry && EqualsIgnoringAsciiCase(line.user, user);
    });
    if (first == m_lines.end()) {
        m_lines.push_back(std::move(entry));
        return;
    }
    *first = std::move(entry);
    // With "Bob:x", "amy:y", "BOB:z", setting "bob" to "n" leaves "bob:n", "amy:y".
    m_lines.erase(std::remove_if(first + 1, m_lines.end(), [&](const Line& line) {
                      return line.isEntry && EqualsIgnoringAsciiCase(line.user, user);
                  }),
                  m_lines.end());
}

bool PasswordFile::Remove(std::string_view user)
{
    const std::size_t before = m_lines.size();
    std::erase_if(m_lines, [&](const Line& line) {
        return line.isEntry && EqualsIgnoringAsciiCase(line.user, user);
    });
    return m_lines.size() != before;
}

std::vector<std::string> PasswordFile::Users() const
{
    std::vector<std::string> users;
    for (const Line& line : m_lines) {
        // A user with two entries in the file is listed twice.
        if (line.isEntry)
            users.push_back(line.user);
    }
    return users;
}

}  // namespace mail

