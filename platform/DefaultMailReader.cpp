/*
 * Finds the mailto handler in two stages. The mimeapps.list paths are built from the XDG
 * environment variables in order of precedence, and each list's ids are then resolved to a desktop
 * entry in the applications folders. An id that leads to no usable entry gives way to the next id,
 * then to the next list. ExecArguments turns the entry's Exec text into the argument list, without
 * a shell.
 */
#include "platform/DefaultMailReader.h"

#include <cctype>
#include <cstdlib>

#include "platform/IniFile.h"
#include "platform/XdgPaths.h"

namespace platform {
namespace {

constexpr std::string_view kMailScheme = "x-scheme-handler/mailto";

// Empty items are dropped, so "a;;b;" gives a and b. Folders relies on this when it looks at the
// first character of each item.
std::vector<std::string> SplitList(std::string_view text, char separator)
{
    std::vector<std::string> items;
    while (!text.empty()) {
        const auto end = text.find(separator);
        const std::string_view item = text.substr(0, end);
        if (!item.empty())
            items.emplace_back(item);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return items;
}

// An unset or empty variable takes the fallback. Relative paths are then removed, and a variable
// holding nothing else yields no folders, not the fallback.
std::vector<std::string> Folders(const char* variable, const char* fallback)
{
    const char* value = std::getenv(variable);
    std::vector<std::string> folders = SplitList(value != nullptr && *value != '\0' ? value : fallback, ':');
    std::erase_if(folders, [](const std::string& folder) { return folder.front() != '/'; });
    return folders;
}

// The lists in order of precedence: in each configuration folder, then in each data folder's
// applications, the desktop's own list before the common one.
std::vector<std::string> MimeAppsLists()
{
    std::vector<std::string> desktops;
    if (const char* current = std::getenv("XDG_CURRENT_DESKTOP"))
        desktops = SplitList(current, ':');
    std::vector<std::string> folders{ConfigHome()};
    for (const std::string& folder : Folders("XDG_CONFIG_DIRS", "/etc/xdg"))
        folders.push_back(folder);
    folders.push_back(DataHome() + "/applications");
    for (const std::string& folder : Folders("XDG_DATA_DIRS", "/usr/local/share:/usr/share"))
        folders.push_back(folder + "/applications");
    std::vector<std::string> lists;
    for (const std::string& folder : folders) {
        // A copy, since it is lowercased for the file name. With "ubuntu:GNOME", /etc/xdg gives
        // ubuntu-mimeapps.list, gnome-mimeapps.list, then mimeapps.list.
        for (std::string desktop : desktops) {
            for (char& c : desktop)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            lists.push_back(folder + "/" + desktop + "-mimeapps.list");
        }
        lists.push_back(folder + "/mimeapps.list");
    }
    return lists;
}

// The user's own folder comes first, so an entry there overrides a system one of the same id.
std::vector<std::string> ApplicationFolders()
{
    std::vector<std::string> folders{DataHome() + "/applications"};
    for (const std::string& folder : Folders("XDG_DATA_DIRS", "/usr/local/share:/usr/share"))
        folders.push_back(folder + "/applications");
    return folders;
}

std::optional<DesktopApplication> ReadEntry(const std::string& id)
{
    constexpr std::string_view kEntry = "Desktop Entry";
    for (const std::string& folder : ApplicationFolders()) {
        IniFile entry;
        entry.Load(folder + "/" + id);
        // Without an Exec value the search moves on to the next folder; with one, this folder
        // settles the id.
        const std::optional<std::string> exec = entry.GetString(kEntry, "Exec");
        if (!exec)
            continue;
        // The first entry of an id hides those of the same id further down, usable or not.
        if (entry.GetString(kEntry, "Hidden") == "true")
            return std::nullopt;
        DesktopApplication application{entry.GetString(kEntry, "Name").value_or(id), ExecArguments(*exec)};
        if (application.command.empty())
            return std::nullopt;
        return application;
    }
    return std::nullopt;
}

}  // namespace

std::optional<DesktopApplication> FindDefaultMailReader()
{
    for (const std::string& list : MimeAppsLists()) {
        IniFile file;
        file.Load(list);
        const std::optional<std::string> ids = file.GetString("Default Applications", kMailScheme);
        if (!ids)
            continue;
        for (const std::string& id : SplitList(*ids, ';')) {
            if (std::optional<DesktopApplication> application = ReadEntry(id))
                return application;
        }
    }
    return std::nullopt;
}

// Splits in one pass, with `current` collecting the argument across quoted and plain stretches:
// `mail --to="a b" %u` gives mail and --to=a b, the %u leaving nothing to add.
std::vector<std::string> ExecArguments(std::string_view exec)
{
    std::vector<std::string> arguments;
    std::string current;
    bool inArgument = false;
    bool quoted = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (quoted) {
            if (c == '"')
                quoted = false;
            else if (c == '\\' && i + 1 < exec.size())
                current += exec[++i];
            else
                current += c;
            continue;
        }
        if (c == ' ' || c == '\t') {
            if (inArgument && !current.empty())
                arguments.push_back(std::move(current));
            // The move above leaves the string in an unspecified state; clearing it makes it ready
            // for the next argument.
            current.clear();
            inArgument = false;
            continue;
        }
        inArgument = true;
        if (c == '"') {
            quoted = true;
        } else if (c == '%' && i + 1 < exec.size()) {
            // %% is a percent sign; every other code stands for something this start has none of.
            if (exec[++i] == '%')
                current += '%';
        } else {
            current += c;
        }
    }
    // No blank follows the last argument, so it is added here.
    if (inArgument && !current.empty())
        arguments.push_back(std::move(current));
    return arguments;
}

}  // namespace platform
