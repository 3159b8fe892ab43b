// The per-user settings file: sections of integer, on/off and text keys, read leniently and
// written atomically.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Failure.h"

namespace platform {

class IniFile {
public:
    // Parses the text of a file; lines that are neither "[section]" nor "key=value" are kept
    // as they are when the file is written back.
    void Parse(std::string_view text);
    // Reads the file; a missing, unreadable or oversized file leaves the contents empty.
    void Load(const std::string& path);

    // The stored value when it is a whole decimal integer that fits in 32 bits, else `fallback`.
    int GetInt(std::string_view section, std::string_view key, int fallback) const;
    // A port number: the stored value when it lies in `lowest`..65535, else `fallback`.
    std::uint16_t GetPort(std::string_view section, std::string_view key, std::uint16_t fallback, std::uint16_t lowest) const;
    std::optional<std::string> GetString(std::string_view section, std::string_view key) const;
    // An on/off key: 1/0, true/false, yes/no or on/off in any letter case; `fallback` when the
    // key is missing or empty. Any other value also gives `fallback`, and adds a line to
    // `unreadable` that names the key, the value and the one used instead.
    bool GetSwitch(std::string_view section, std::string_view key, bool fallback,
                   std::vector<std::string>& unreadable) const;
    void SetInt(std::string_view section, std::string_view key, int value);

    std::string Serialize() const;
    // Replaces the file atomically (a crash never leaves a damaged file), mode 0600; creates
    // the directory when it is missing.
    Result<void> Save(const std::string& path) const;

private:
    struct Line {
        std::string section;  // the section the line belongs to
        std::string key;      // empty for section headers and other lines
        std::string text;     // the whole line as it will be written
    };
    const Line* Find(std::string_view section, std::string_view key) const;

    std::vector<Line> m_lines;
};

}  // namespace platform
