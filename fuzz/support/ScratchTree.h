// A private working directory for one fuzzing process, on a memory file system where there is
// one (the store syncs every message, which costs nothing there), removed at exit.
#pragma once

#include <string>
#include <vector>

namespace fuzzsupport {

class ScratchTree {
public:
    // Creates the directory and makes it the working directory; aborts when it cannot.
    ScratchTree();
    ~ScratchTree();
    ScratchTree(const ScratchTree&) = delete;
    ScratchTree& operator=(const ScratchTree&) = delete;

    const std::string& Root() const { return m_root; }

    // Every entry below the working directory as a relative path ("Mail", "Mail/SMP1.bob"),
    // sorted; directories end in "/". Symbolic links are not followed.
    std::vector<std::string> Entries() const;

    // Removes everything inside `directory`, which stays.
    void Empty(const std::string& directory) const;

private:
    std::string m_root;
};

// Creates a directory with mode 0700; aborts when it cannot.
void MakeDirectory(const std::string& path);
// Writes a whole file with mode 0600; aborts when it cannot.
void WriteWholeFile(const std::string& path, const std::string& bytes);
std::string ReadWholeFile(const std::string& path);

}  // namespace fuzzsupport
