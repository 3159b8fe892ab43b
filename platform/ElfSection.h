// Reads the contents of one named section from an ELF file on disk.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/Failure.h"

namespace platform {

// The bytes of section `name` in the 64-bit little-endian ELF file at `path`. Fails when the
// file cannot be read, is not such an ELF file, is malformed (every offset and size is checked
// against the file's length) or has no section of that name with contents in the file (Missing).
Result<std::vector<unsigned char>> ReadElfSection(const std::string& path, std::string_view name);

}  // namespace platform
