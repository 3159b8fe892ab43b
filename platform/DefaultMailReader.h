// The desktop's default mail reader, as the XDG rules keep it: the application a mimeapps.list
// names for mailto links, and the command line of its desktop entry without a link to open.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct DesktopApplication {
    std::string name;
    std::vector<std::string> command;  // the program and its arguments
};

// Looks in the mimeapps.list files of the user's and the system's configuration and data
// folders, in the order of precedence the rules give (desktop-specific lists first); the first
// named application whose entry exists and runs something wins.
std::optional<DesktopApplication> FindDefaultMailReader();

// The command line of a desktop entry's Exec value: its quoted and plain arguments, with the
// field codes (%u, %f, ...) dropped, as for a start without files or links.
std::vector<std::string> ExecArguments(std::string_view exec);

}  // namespace platform
