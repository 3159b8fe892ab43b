// Reads of an open message file at an offset, and the block size long reads and scans go by.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Failure.h"

namespace imap {

inline constexpr std::size_t kFileBlock = 64 * 1024;

// Bytes of the file from `offset`: at most `count`, fewer only at its end. A read that fails is
// the failure, never a short answer that would pass for the end of the file.
platform::Result<std::string> ReadAt(int fd, std::uint64_t offset, std::size_t count);

}  // namespace imap
