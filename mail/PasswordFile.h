// The text of the password file: one "user:hash" line per user.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mail {

class PasswordFile {
public:
    // Lines that are not "user:hash" with a plain user name and a non-empty hash are kept as
    // they are, so rewriting the file loses nothing a person put there; they never match.
    void Parse(std::string_view text);
    std::string Serialize() const;

    // The hash of the first entry for the user (any letter case), or nullptr.
    const std::string* FindHash(std::string_view user) const;
    // The hash of the first entry of any user, or nullptr when there is none.
    const std::string* FirstHash() const;
    // The user must be a plain name and the hash a single non-empty line.
    // Replaces the user's first entry (keeping its place) and drops any later ones, or appends
    // an entry when there is none.
    void Set(std::string_view user, std::string_view hash);
    // Drops every entry of the user; false when there was none.
    bool Remove(std::string_view user);
    // The user names of the entries, in file order.
    std::vector<std::string> Users() const;

private:
    struct Line {
        std::string text;  // the whole line without its LF
        bool isEntry = false;
        std::string user;
        std::string hash;
    };
    static Line ParseLine(std::string_view text);

    std::vector<Line> m_lines;
};

}  // namespace mail
