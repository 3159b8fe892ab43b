// A fresh temporary working directory for one test, and small file helpers for the store tests.
// The previous working directory is restored and the scratch one removed afterwards.
#pragma once

#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "support/TempDir.h"

namespace storetest {

class ScratchDirectory {
public:
    ScratchDirectory() : m_previous(std::filesystem::current_path())
    {
        m_ready = ::chdir(m_dir.Path().c_str()) == 0;
    }
    ~ScratchDirectory()
    {
        std::error_code ignored;  // a failed test must not leave the next one in a removed directory
        std::filesystem::current_path(m_previous, ignored);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    bool IsReady() const { return m_ready; }

private:
    testsupport::TempDir m_dir;  // removed after the working directory is back
    std::filesystem::path m_previous;
    bool m_ready = false;
};

inline bool WriteFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    return static_cast<bool>(out.flush());
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool Exists(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// Sets the modification time to a fixed second, so that tests order files without waiting.
inline bool SetModifiedTime(const std::string& path, std::time_t seconds)
{
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace storetest
