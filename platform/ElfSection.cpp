/*
 * Finds a section by walking the file in a fixed order: file header, section table, name table,
 * then the section's bytes. FileReader measures the file once on opening and checks each range
 * against that size before reading, so a length taken from the file cannot ask for more than the
 * file holds. Errors in the tables share one failure, while a section that is absent or has no
 * contents ends in Missing.
 */
#include "platform/ElfSection.h"

#include <bit>
#include <cstring>
#include <elf.h>
#include <fstream>

namespace platform {
namespace {

// The headers are copied straight into the system's structures, which hold host-order fields.
static_assert(std::endian::native == std::endian::little, "ELF fields are read in host order");

class FileReader {
public:
    explicit FileReader(const std::string& path) : m_file(path, std::ios::binary)
    {
        if (m_file && m_file.seekg(0, std::ios::end))
            m_size = static_cast<std::uint64_t>(m_file.tellg());
    }

    bool IsOpen() const { return static_cast<bool>(m_file); }

    // True when [offset, offset + length) lies inside the file; safe against wrap-around.
    bool Contains(std::uint64_t offset, std::uint64_t length) const
    {
        // The first test keeps the subtraction from wrapping. In a 100-byte file, offset 90 with
        // length 20 fails because only 10 bytes remain.
        return offset <= m_size && length <= m_size - offset;
    }

    bool Read(std::uint64_t offset, void* out, std::uint64_t length)
    {
        if (!Contains(offset, length))
            return false;
        // A short read leaves failbit set, and seekg and read do nothing on a failed stream, so
        // the state is cleared first.
        m_file.clear();
        m_file.seekg(static_cast<std::streamoff>(offset));
        m_file.read(static_cast<char*>(out), static_cast<std::streamsize>(length));
        return static_cast<std::uint64_t>(m_file.gcount()) == length;
    }

    template <typename T>
    bool ReadStruct(std::uint64_t offset, T& out)
    {
        return Read(offset, &out, sizeof out);
    }

    std::optional<std::vector<unsigned char>> ReadBytes(std::uint64_t offset, std::uint64_t length)
    {
        if (!Contains(offset, length))
            return std::nullopt;
        std::vector<unsigned char> bytes(length);
        // An empty section needs no read and gives an empty vector.
        if (length != 0 && !Read(offset, bytes.data(), length))
            return std::nullopt;
        return bytes;
    }

private:
    std::ifstream m_file;
    std::uint64_t m_size = 0;
};

bool isLittleEndianElf64(const Elf64_Ehdr& header)
{
    // The table is later read as an array of Elf64_Shdr, so any other entry size would misplace
    // every header after the first.
    return std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_ident[EI_CLASS] == ELFCLASS64
        && header.e_ident[EI_DATA] == ELFDATA2LSB && header.e_shentsize == sizeof(Elf64_Shdr);
}

// The section's name inside the string table, or nullopt when it does not end there.
std::optional<std::string_view> sectionName(const std::vector<unsigned char>& names, std::uint32_t offset)
{
    if (offset >= names.size())
        return std::nullopt;
    const char* start = reinterpret_cast<const char*>(names.data()) + offset;
    const void* end = std::memchr(start, '\0', names.size() - offset);
    if (end == nullptr)
        return std::nullopt;
    return std::string_view(start, static_cast<const char*>(end) - start);
}

}  // namespace

Result<std::vector<unsigned char>> ReadElfSection(const std::string& path, std::string_view name)
{
    const Failure damaged{"the section table of " + path + " is damaged"};
    FileReader file(path);
    if (!file.IsOpen())
        return Failure{"cannot read " + path};
    Elf64_Ehdr header;
    if (!file.ReadStruct(0, header) || !isLittleEndianElf64(header) || header.e_shoff == 0)
        return Failure{path + " is not a 64-bit little-endian ELF file with sections"};

    // With many sections the real count and string-table index live in section 0.
    std::uint64_t count = header.e_shnum;
    std::uint64_t namesIndex = header.e_shstrndx;
    if (count == 0 || namesIndex == SHN_XINDEX) {
        Elf64_Shdr first;
        if (!file.ReadStruct(header.e_shoff, first))
            return damaged;
        // For example, 70000 sections do not fit the 16-bit e_shnum, which is then 0, and sh_size
        // holds 70000.
        if (count == 0)
            count = first.sh_size;
        if (namesIndex == SHN_XINDEX)
            namesIndex = first.sh_link;
    }
    // The division guards the product: 2^58 headers of 64 bytes would wrap to 0 and pass Contains.
    // namesIndex must be below count because it indexes the vector unchecked.
    if (count == 0 || namesIndex >= count || count > UINT64_MAX / sizeof(Elf64_Shdr)
        || !file.Contains(header.e_shoff, count * sizeof(Elf64_Shdr)))
        return damaged;

    std::vector<Elf64_Shdr> sections(count);
    if (!file.Read(header.e_shoff, sections.data(), count * sizeof(Elf64_Shdr)))
        return damaged;
    const Elf64_Shdr& namesSection = sections[namesIndex];
    if (namesSection.sh_type == SHT_NOBITS)
        return damaged;
    const auto names = file.ReadBytes(namesSection.sh_offset, namesSection.sh_size);
    if (!names)
        return damaged;

    for (const Elf64_Shdr& section : sections) {
        // A name that cannot be read is nullopt, which differs from any string, so that section is
        // skipped. The first match decides the result.
        if (sectionName(*names, section.sh_name) != name)
            continue;
        // A section without file contents (such as .bss) has nothing to read.
        if (section.sh_type == SHT_NOBITS)
            break;
        if (auto bytes = file.ReadBytes(section.sh_offset, section.sh_size))
            return *std::move(bytes);
        return damaged;
    }
    return Failure{path + " has no section " + std::string(name) + " with contents", Failure::Kind::Missing};
}

}  // namespace platform
