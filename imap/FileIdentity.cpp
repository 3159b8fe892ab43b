#include "imap/FileIdentity.h"

namespace imap {

FileIdentity FileIdentity::Of(const struct stat& status)
{
    // In nanoseconds a modification time beyond 1677 to 2262 (an APPEND may date a message
    // anywhere) does not fit: it wraps, since the number only has to tell files apart.
    const std::uint64_t modified = static_cast<std::uint64_t>(status.st_mtim.tv_sec) * 1'000'000'000u +
                                   static_cast<std::uint64_t>(status.st_mtim.tv_nsec);
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
            static_cast<std::uint64_t>(status.st_size), static_cast<std::int64_t>(modified)};
}

}  // namespace imap
