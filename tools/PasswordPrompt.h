// Reading a new password from the person or the script that runs the tool.
#pragma once

#include <string>

#include "platform/Failure.h"

namespace tools {

// On a terminal: asks twice with echo off and insists on the same answer. Otherwise reads
// exactly one line of standard input, for scripts, without its LF (and a CR before it); the
// rest of the input is left unread. Trailing spaces are part of the password.
platform::Result<std::string> ReadNewPassword();

}  // namespace tools
