// Per-user locations after the XDG base directory rules.
#pragma once

#include <string>

#include "platform/Failure.h"

namespace platform {

// $XDG_CONFIG_HOME, or ~/.config when unset or not absolute.
std::string ConfigHome();
// ConfigHome() + "/Quillmoor": the maker's folder that holds the settings and the passwords.
std::string MakerConfigDir();
// $XDG_RUNTIME_DIR when set and absolute, else /run/user/<uid> when it is ours, else empty.
std::string RuntimeDir();
// $XDG_DATA_HOME, or ~/.local/share.
std::string DataHome();
// The user's home directory ($HOME, else the password database).
std::string HomeDir();

// Creates the directory and its missing parents with the given mode; fails unless it exists
// afterwards (Exists: something else bears its name).
Result<void> MakeDirectories(const std::string& path, unsigned mode = 0700);

}  // namespace platform
