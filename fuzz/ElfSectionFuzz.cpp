// The ELF section reader on fuzzer bytes: no crash and no read outside the file whatever the
// headers claim, and a section it returns is bytes of the file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "fuzz/support/FuzzCheck.h"
#include "platform/ElfSection.h"
#include "platform/VersionRecord.h"

namespace {

// The reader takes a path: the input goes into a memory file reached through /proc.
struct MemoryFile {
    MemoryFile() : fd(::memfd_create("elf-section-fuzz", MFD_CLOEXEC))
    {
        FUZZ_CHECK(fd >= 0, "a memory file can be made");
        path = "/proc/self/fd/" + std::to_string(fd);
    }
    void Fill(const std::uint8_t* data, std::size_t size) const
    {
        FUZZ_CHECK(::ftruncate(fd, 0) == 0, "the memory file can be emptied");
        FUZZ_CHECK(::pwrite(fd, data, size, 0) == static_cast<ssize_t>(size), "the memory file takes the input");
    }
    int fd;
    std::string path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const MemoryFile file;
    file.Fill(data, size);
    const auto section = platform::ReadElfSection(file.path, ".mailnook_version");
    if (!section)
        return 0;
    FUZZ_CHECK(section->empty() || std::search(data, data + size, section->begin(), section->end()) != data + size,
               "a section is bytes of the file");
    // What the about box does with it next.
    static_cast<void>(platform::VersionRecord::Parse(*section));
    return 0;
}
