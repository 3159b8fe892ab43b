/*
 * Makes a uniquely named directory and enters it, so the relative paths given to the listing and
 * file helpers resolve inside it. The working directory belongs to the whole process, so a tree
 * must be constructed before anything that creates files by relative path.
 */
#include "fuzz/support/ScratchTree.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

#include "fuzz/support/FuzzCheck.h"

namespace fuzzsupport {

namespace fs = std::filesystem;

ScratchTree::ScratchTree()
{
    const bool memoryFs = ::access("/dev/shm", W_OK) == 0;
    std::string pattern = (memoryFs ? fs::path("/dev/shm") : fs::temp_directory_path()) / "mailnook-fuzz-XXXXXX";
    FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr, "a scratch directory can be made");
    // mkdtemp has replaced the X's in place, so only now does the pattern hold the real name.
    m_root = pattern;
    FUZZ_CHECK(::chdir(m_root.c_str()) == 0, "the scratch directory can be entered");
}

ScratchTree::~ScratchTree()
{
    std::error_code ignored;  // leftovers in a temporary directory harm nobody
    fs::remove_all(m_root, ignored);
}

std::vector<std::string> ScratchTree::Entries() const
{
    std::vector<std::string> entries;
    for (auto it = fs::recursive_directory_iterator("."); it != fs::recursive_directory_iterator(); ++it) {
        // Iteration from "." yields "./Mail/SMP1.bob", which becomes "Mail/SMP1.bob".
        std::string path = it->path().lexically_relative(".").string();
        // is_directory() follows links, so without the second test a link to a directory would get
        // a slash.
        if (it->is_directory() && !it->is_symlink())
            path += '/';
        entries.push_back(std::move(path));
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

void ScratchTree::Empty(const std::string& directory) const
{
    for (const auto& entry : fs::directory_iterator(directory))
        fs::remove_all(entry.path());
}

void MakeDirectory(const std::string& path)
{
    // mkdir also fails when the path exists, so a second call for the same directory aborts.
    FUZZ_CHECK(::mkdir(path.c_str(), 0700) == 0, "a fixture directory can be made");
}

void WriteWholeFile(const std::string& path, const std::string& bytes)
{
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Flushing inside the check brings out write errors that the stream's destructor would
        // swallow.
        FUZZ_CHECK(static_cast<bool>(out.flush()), "a fixture file can be written");
    }
    FUZZ_CHECK(::chmod(path.c_str(), 0600) == 0, "a fixture file can be made private");
}

std::string ReadWholeFile(const std::string& path)
{
    // A file that cannot be opened reads as an empty string, just like an empty file.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace fuzzsupport
