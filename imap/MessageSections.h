// The bytes of the message file that a BODY[...] section names, found in the message's layout.
#pragma once

#include <cstdint>
#include <optional>

#include "imap/MessageLayout.h"
#include "imap/Section.h"

namespace imap {

// The section of `top`, the layout of a file of `size` bytes; nothing when it has no such part.
std::optional<SectionBytes> SectionOf(const MessageLayout& top, std::uint64_t size, const SectionSelector& selector);

}  // namespace imap
