/*
 * Converts version information between a content structure and a little-endian byte record: a
 * 16-byte header, 44 bytes of fixed fields, then the entries with their paths and values.
 * EncodeVersionRecord writes such a record and refuses entries whose path or value would be
 * ambiguous or too long. Parse checks the whole layout before it hands out a VersionRecord, which
 * keeps the bytes and a table of offsets into them. The Find methods return views of those bytes,
 * while Content copies them out again. Both directions walk kFixedOrder, so they agree on the
 * order of the fixed fields.
 */
#include "platform/VersionRecord.h"

#include <algorithm>
#include <limits>
#include <set>

namespace platform {
namespace {

constexpr unsigned char kMagic[4] = {'M', 'N', 'V', 'R'};
constexpr std::uint16_t kFormat = 1;
constexpr std::size_t kFixedFields = 11;
constexpr std::uint16_t kFixedLength = kFixedFields * 4;
// Magic, format, fixed length, record length and entry count: 16 bytes.
constexpr std::size_t kHeaderLength = 4 + 2 + 2 + 4 + 4;
// Path length, kind and value length: 8 bytes ahead of the path and the value.
constexpr std::size_t kEntryHeaderLength = 2 + 2 + 4;

// The fields of the fixed part in stored order.
constexpr std::uint32_t VersionFixedPart::*kFixedOrder[kFixedFields] = {
    &VersionFixedPart::fileVersionHigh, &VersionFixedPart::fileVersionLow,
    &VersionFixedPart::productVersionHigh, &VersionFixedPart::productVersionLow,
    &VersionFixedPart::flagsMask, &VersionFixedPart::flags,
    &VersionFixedPart::operatingSystem, &VersionFixedPart::fileType,
    &VersionFixedPart::fileSubtype, &VersionFixedPart::dateHigh, &VersionFixedPart::dateLow,
};

void putU16(std::vector<unsigned char>& out, std::uint16_t value)
{
    out.push_back(static_cast<unsigned char>(value));
    out.push_back(static_cast<unsigned char>(value >> 8));
}

void putU32(std::vector<unsigned char>& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<unsigned char>(value >> shift));
}

// The NUL is not counted in the stored length: "ab" is stored with length 2 and takes 3 bytes.
void putBytes(std::vector<unsigned char>& out, std::string_view bytes)
{
    out.insert(out.end(), bytes.begin(), bytes.end());
    out.push_back(0);
}

// Reads forward through a byte range; every read is checked against what is left, and once a
// read has failed every later one fails too, so a caller checks only at the end.
class Cursor {
public:
    explicit Cursor(std::span<const unsigned char> bytes) : m_bytes(bytes) {}

    bool Ok() const { return m_ok; }
    std::size_t Offset() const { return m_offset; }

    // Little-endian, for widths up to 4: the bytes 2C 00 give 0x2C + 0 = 44. Skip has already
    // moved past the bytes, hence the offset minus the width. A failed read gives 0, which only
    // Ok() tells apart from a stored 0.
    std::uint32_t Unsigned(std::size_t width)
    {
        if (!Skip(width))
            return 0;
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < width; ++i)
            value |= std::uint32_t{m_bytes[m_offset - width + i]} << (8 * i);
        return value;
    }

    // Skips `length` bytes and the NUL that must follow them; returns where they began.
    std::size_t Terminated(std::size_t length)
    {
        const std::size_t start = m_offset;
        // A byte other than NUL after the text fails the cursor just as running out of bytes does;
        // the returned start means something only while Ok() holds.
        if (Skip(length) && Skip(1) && m_bytes[m_offset - 1] != 0)
            m_ok = false;
        return start;
    }

    // Different bytes return false but leave Ok() true, so the caller has to test both.
    bool Matches(std::span<const unsigned char> expected)
    {
        if (!Skip(expected.size()))
            return false;
        return std::equal(expected.begin(), expected.end(), m_bytes.begin() + (m_offset - expected.size()));
    }

    bool Skip(std::size_t count)
    {
        // m_offset never exceeds the size, so this subtraction cannot wrap, while m_offset + count
        // could for a huge count.
        if (!m_ok || count > m_bytes.size() - m_offset) {
            m_ok = false;
            return false;
        }
        m_offset += count;
        return true;
    }

private:
    std::span<const unsigned char> m_bytes;
    std::size_t m_offset = 0;
    bool m_ok = true;
};

}  // namespace

Result<std::vector<unsigned char>> EncodeVersionRecord(const VersionRecordContent& content)
{
    std::vector<unsigned char> out(kMagic, kMagic + sizeof kMagic);
    putU16(out, kFormat);
    putU16(out, kFixedLength);
    const std::size_t lengthAt = out.size();
    putU32(out, 0);  // the record length, filled in at the end
    if (content.entries.size() > std::numeric_limits<std::uint32_t>::max())
        return Failure{"too many entries"};
    putU32(out, static_cast<std::uint32_t>(content.entries.size()));
    for (auto field : kFixedOrder)
        putU32(out, content.fixed.*field);

    // Holds views into content.entries, which outlives the set; insert() reports a repeated path.
    std::set<std::string_view> paths;
    for (const VersionEntry& entry : content.entries) {
        // A value of kind Bytes may hold NULs, because its end is found by the stored length.
        const bool textWithNul = entry.kind == VersionEntry::Kind::Text
            && entry.value.find('\0') != std::string::npos;
        if (entry.path.empty() || entry.path.find('\0') != std::string::npos || textWithNul
            || entry.path.size() > std::numeric_limits<std::uint16_t>::max()
            || entry.value.size() > std::numeric_limits<std::uint32_t>::max() - 1
            || !paths.insert(entry.path).second)
            return Failure{"the entry " + entry.path + " cannot be stored: an empty or repeated path, a path or "
                           "value too long, or a NUL inside"};
        putU16(out, static_cast<std::uint16_t>(entry.path.size()));
        putU16(out, static_cast<std::uint16_t>(entry.kind));
        putU32(out, static_cast<std::uint32_t>(entry.value.size()));
        putBytes(out, entry.path);
        putBytes(out, entry.value);
    }

    // Each value may fit in 32 bits while the sum of them does not.
    if (out.size() > std::numeric_limits<std::uint32_t>::max())
        return Failure{"the record is too long"};
    const auto total = static_cast<std::uint32_t>(out.size());
    // Overwrites the four placeholder bytes at offset 4 + 2 + 2 = 8, low byte first like putU32.
    for (int i = 0; i < 4; ++i)
        out[lengthAt + i] = static_cast<unsigned char>(total >> (8 * i));
    return out;
}

Result<VersionRecord> VersionRecord::Parse(std::vector<unsigned char> bytes)
{
    Cursor header(bytes);
    const bool magicOk = header.Matches(kMagic);
    const std::uint32_t format = header.Unsigned(2);
    const std::uint32_t fixedLength = header.Unsigned(2);
    const std::uint32_t total = header.Unsigned(4);
    const std::uint32_t count = header.Unsigned(4);
    // Fields missing from a short input were read as 0, so nothing above is trusted until this
    // test. The smallest record, without entries, is 16 + 44 = 60 bytes; input longer than the
    // declared total is accepted.
    if (!header.Ok() || !magicOk || format != kFormat || fixedLength != kFixedLength
        || total < kHeaderLength + kFixedLength || total > bytes.size())
        return Failure{"not a version record, or cut short"};
    // The smallest entry has a one-byte path and two NULs, so a lying count is caught before
    // anything is reserved for it.
    if (count > (total - kHeaderLength - kFixedLength) / (kEntryHeaderLength + 1 + 2))
        return Failure{"more entries than the record has room for"};

    // Drops what follows the declared length, so that the new cursor cannot take an entry from
    // beyond the record. The header cursor still spans the old range and must not be used after
    // this.
    bytes.resize(total);
    VersionRecord record;
    Cursor cursor(bytes);
    cursor.Skip(kHeaderLength);
    for (auto field : kFixedOrder)
        record.m_fixed.*field = cursor.Unsigned(4);

    record.m_entries.reserve(count);
    for (std::uint32_t i = 0; i < count && cursor.Ok(); ++i) {
        EntryView entry{};
        entry.pathLength = cursor.Unsigned(2);
        const std::uint32_t kind = cursor.Unsigned(2);
        entry.valueLength = cursor.Unsigned(4);
        entry.pathOffset = cursor.Terminated(entry.pathLength);
        entry.valueOffset = cursor.Terminated(entry.valueLength);
        // The kind is tested before the cast, so that only the values 0 and 1 become a Kind.
        if (!cursor.Ok() || entry.pathLength == 0 || kind > 1)
            return Failure{"a damaged entry"};
        entry.kind = static_cast<VersionEntry::Kind>(kind);
        record.m_entries.push_back(entry);
    }
    // Refuses bytes left over inside the declared length. One entry with path "a" and value "xy"
    // takes 8 + 2 + 3 = 13 bytes, so the cursor ends at 73 and a total of 80 fails.
    if (!cursor.Ok() || cursor.Offset() != total)
        return Failure{"the entries do not fill the record"};

    // Slice reads m_bytes, so the bytes must be in place before the checks below. The entries hold
    // offsets, not pointers, and so do not depend on where the vector lives.
    record.m_bytes = std::move(bytes);
    // A NUL inside a path or a text would make it read shorter than it is stored, and a repeated
    // path would make lookups depend on order: such a record was not written by our encoder.
    std::set<std::string_view> paths;
    for (const EntryView& entry : record.m_entries) {
        const std::string_view path = record.Slice(entry.pathOffset, entry.pathLength);
        const std::string_view value = record.Slice(entry.valueOffset, entry.valueLength);
        if (path.find('\0') != std::string_view::npos || !paths.insert(path).second
            || (entry.kind == VersionEntry::Kind::Text && value.find('\0') != std::string_view::npos))
            return Failure{"a repeated path, or a NUL inside a path or a text"};
    }
    return record;
}

std::string_view VersionRecord::Slice(std::size_t offset, std::size_t length) const
{
    return {reinterpret_cast<const char*>(m_bytes.data()) + offset, length};
}

// A linear scan; Parse has refused repeated paths, so the first match is the only one. The pointer
// leads into m_entries.
const VersionRecord::EntryView* VersionRecord::Find(std::string_view path) const
{
    for (const EntryView& entry : m_entries) {
        if (Slice(entry.pathOffset, entry.pathLength) == path)
            return &entry;
    }
    return nullptr;
}

// A path stored with the other kind gives the same empty result as a path that is not there.
std::optional<std::string_view> VersionRecord::FindText(std::string_view path) const
{
    const EntryView* entry = Find(path);
    if (entry == nullptr || entry->kind != VersionEntry::Kind::Text)
        return std::nullopt;
    return Slice(entry->valueOffset, entry->valueLength);
}

// The span points into m_bytes, so it must not be used after the record is gone.
std::optional<std::span<const unsigned char>> VersionRecord::FindBytes(std::string_view path) const
{
    const EntryView* entry = Find(path);
    if (entry == nullptr || entry->kind != VersionEntry::Kind::Bytes)
        return std::nullopt;
    return std::span<const unsigned char>(m_bytes).subspan(entry->valueOffset, entry->valueLength);
}

// Gives strings of its own, so the result can outlive the record, be changed and be passed to
// EncodeVersionRecord.
VersionRecordContent VersionRecord::Content() const
{
    VersionRecordContent content{m_fixed, {}};
    for (const EntryView& entry : m_entries) {
        content.entries.push_back({std::string(Slice(entry.pathOffset, entry.pathLength)), entry.kind,
                                   std::string(Slice(entry.valueOffset, entry.valueLength))});
    }
    return content;
}

}  // namespace platform
