// The spool file of a message being received, open for writing and held exclusively.
// Lines are written in text mode: each is followed by CR LF, and an LF inside a line that has no
// CR before it becomes CR LF as well; a CR on its own stays as it is.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/Failure.h"
#include "platform/HeldPaths.h"

namespace mail {

class SpoolFile {
public:
    SpoolFile() = default;
    // Closes the file without deleting it: a shutdown during a message leaves the spool file.
    ~SpoolFile();
    SpoolFile(const SpoolFile&) = delete;
    SpoolFile& operator=(const SpoolFile&) = delete;

    // Takes over a file just created and held for appending (platform::CreateHeldExclusive),
    // which stays open until Close: it is never reopened by name; `path` only names it in the
    // reasons of failures. False when `fd` is empty or this object has a file open already
    // (`fd` is then closed).
    bool Adopt(platform::HeldFd fd, std::string path);

    // Buffers one line; fails once any write has failed, with the first failure's reason (the
    // rest of the message is then lost, and Close reports the failure too).
    platform::Result<void> WriteLine(std::string_view line);

    // Writes what is buffered, syncs the file to disk and closes it; fails when any of that or
    // an earlier write failed. The hold ends in every case, so the file can then be deleted.
    platform::Result<void> Close();

    bool IsOpen() const { return static_cast<bool>(m_fd); }

private:
    platform::Result<void> Flush();

    platform::HeldFd m_fd;
    std::string m_strPath;
    std::string m_buffer;
    std::optional<platform::Failure> m_failure;  // the first write that failed
};

}  // namespace mail
