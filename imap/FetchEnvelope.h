// The parenthesised list of FETCH ENVELOPE for a parsed message, from its fields as written.
#pragma once

#include <gmime/gmime.h>

#include <string>

namespace imap {

std::string RenderEnvelope(GMimeMessage* message);

}  // namespace imap
