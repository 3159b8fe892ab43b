/*
 * Reads a range in a loop, since one positioned read may return fewer bytes than asked.
 */
#include "imap/FileBytes.h"

#include "platform/FileSystem.h"

namespace imap {

platform::Result<std::string> ReadAt(int fd, std::uint64_t offset, std::size_t count)
{
    std::string bytes(count, '\0');
    std::size_t got = 0;
    while (got < count) {
        const platform::Result<std::size_t> n = platform::ReadFileAt(fd, bytes.data() + got, count - got, offset + got);
        if (!n)
            return n.Error();
        // End of file: the resize below drops the unfilled tail.
        if (*n == 0)
            break;
        got += *n;
    }
    bytes.resize(got);
    return bytes;
}

}  // namespace imap
