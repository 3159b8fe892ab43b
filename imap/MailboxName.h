// What a client may name a mailbox it creates, renames or subscribes to. The names are stored
// escaped (imap/Mailboxes.h), so no name leads outside the user's directory whatever it holds;
// this rule keeps out the names that no client could show or ask for again: control and 8-bit
// bytes, empty levels ("/a", "a//b") and broken modified UTF-7.
#pragma once

#include <string_view>

#include "platform/Failure.h"

namespace imap {

// Fine, or the reason the name is refused. `name` is canonical (no trailing delimiter).
platform::Result<void> CheckMailboxName(std::string_view name);

}  // namespace imap
