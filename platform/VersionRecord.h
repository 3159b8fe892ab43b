// The version record an executable carries: a fixed part with the version numbers and a set of
// values addressed by path, such as "\StringFileInfo\080904B0\FileVersion".
//
// Stored form (all numbers little endian, every length in bytes):
//   header   "MNVR", u16 format (1), u16 fixed-part length (44), u32 record length, u32 entries
//   fixed    11 x u32: file version high/low, product version high/low, flags mask, flags,
//            operating system, file type, file subtype, date high/low
//   entries  u16 path length, u16 kind (0 bytes, 1 text), u32 value length,
//            path, NUL, value, NUL
// The NULs let a reader hand out text values in place as C strings.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Failure.h"

namespace platform {

struct VersionFixedPart {
    std::uint32_t fileVersionHigh = 0;
    std::uint32_t fileVersionLow = 0;
    std::uint32_t productVersionHigh = 0;
    std::uint32_t productVersionLow = 0;
    std::uint32_t flagsMask = 0;
    std::uint32_t flags = 0;
    std::uint32_t operatingSystem = 0;
    std::uint32_t fileType = 0;
    std::uint32_t fileSubtype = 0;
    std::uint32_t dateHigh = 0;
    std::uint32_t dateLow = 0;

    bool operator==(const VersionFixedPart&) const = default;
};

struct VersionEntry {
    enum class Kind : std::uint16_t { Bytes = 0, Text = 1 };

    std::string path;
    Kind kind = Kind::Text;
    std::string value;  // raw bytes for Kind::Bytes

    bool operator==(const VersionEntry&) const = default;
};

struct VersionRecordContent {
    VersionFixedPart fixed;
    std::vector<VersionEntry> entries;
};

// The stored form of `content`; fails when a path or value is too long for its length field,
// a path is empty or repeated, or a text holds a NUL.
Result<std::vector<unsigned char>> EncodeVersionRecord(const VersionRecordContent& content);

// A record whose every length has been checked against its bytes, which it owns.
class VersionRecord {
public:
    // Takes the bytes of a record; bytes after the record's own length are ignored (a section
    // may be padded). Fails when any part is truncated, inconsistent or of another format.
    static Result<VersionRecord> Parse(std::vector<unsigned char> bytes);

    const VersionFixedPart& Fixed() const { return m_fixed; }

    // The text stored under `path`, terminated by a NUL inside the record; nullopt when the
    // path is absent or holds bytes. Valid while this record lives.
    std::optional<std::string_view> FindText(std::string_view path) const;
    std::optional<std::span<const unsigned char>> FindBytes(std::string_view path) const;

    // The whole content, for tools and tests.
    VersionRecordContent Content() const;

private:
    // Offsets rather than views, so that a copied record points into its own bytes.
    struct EntryView {
        std::size_t pathOffset;
        std::size_t pathLength;
        VersionEntry::Kind kind;
        std::size_t valueOffset;
        std::size_t valueLength;
    };

    VersionRecord() = default;
    std::string_view Slice(std::size_t offset, std::size_t length) const;
    const EntryView* Find(std::string_view path) const;

    std::vector<unsigned char> m_bytes;
    VersionFixedPart m_fixed;
    std::vector<EntryView> m_entries;
};

}  // namespace platform
