#include "platform/XdgPaths.h"

#include <cerrno>
#include <string>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

std::string absoluteEnv(const char* name)
{
    // secure_getenv: a binary with file capabilities runs in secure mode and must not trust
    // the environment for paths; it then falls back to the password database like a plain start.
    const char* value = secure_getenv(name);
    if (value == nullptr || value[0] != '/')
        return {};
    return value;
}

}  // namespace

std::string HomeDir()
{
    std::string home = absoluteEnv("HOME");
    if (!home.empty())
        return home;
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr)
        return entry->pw_dir;
    return "/";
}

std::string ConfigHome()
{
    std::string dir = absoluteEnv("XDG_CONFIG_HOME");
    return dir.empty() ? HomeDir() + "/.config" : dir;
}

std::string MakerConfigDir()
{
    return ConfigHome() + "/Quillmoor";
}

std::string RuntimeDir()
{
    std::string dir = absoluteEnv("XDG_RUNTIME_DIR");
    if (!dir.empty())
        return dir;
    // In secure mode (a binary with file capabilities) the variable is not trusted; the login
    // manager's directory for this user is where it would point, so both kinds of start agree.
    const std::string standard = "/run/user/" + std::to_string(getuid());
    struct stat info {};
    if (::stat(standard.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid())
        return standard;
    return {};
}

std::string DataHome()
{
    std::string dir = absoluteEnv("XDG_DATA_HOME");
    return dir.empty() ? HomeDir() + "/.local/share" : dir;
}

Result<void> MakeDirectories(const std::string& path, unsigned mode)
{
    if (path.empty())
        return Failure::FromErrno(ENOENT);
    for (std::size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (::mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST)
            return Failure::FromErrno();
        if (slash == std::string::npos)
            break;
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return Failure::FromErrno();
    if (!S_ISDIR(info.st_mode))
        return Failure::FromErrno(EEXIST);
    return {};
}

}  // namespace platform
