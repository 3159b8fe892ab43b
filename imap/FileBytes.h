// Reads of an open message file at an offset, and the block size long reads and scans go by.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace imap {

inline constexpr std::size_t kFileBlock = 64 * 1024;

// Bytes of the file from `offset`: at most `count`, fewer at its end.
std::string ReadAt(int fd, std::uint64_t offset, std::size_t count);

}  // namespace imap
