// The POP3 passwords: hashes in $XDG_CONFIG_HOME/Quillmoor/Mailnook.passwd, written by the
// mailnook-passwd tool and read again whenever the file changes on disk.
#pragma once

#include "mail/PasswordFile.h"
#include "platform/PrivateFile.h"

#include <cstdint>
#include <optional>
#include <string>

namespace mail {

enum class PasswordFileStatus {
    Missing,     // no file: nobody can log in
    Unreadable,  // there is something at the path that can't be read: nobody can log in
    Exposed,     // readable or writable by group or others; still used, but worth a warning
    Private,     // only the owner has access
};

// A file bigger than this is not a password file anyone wrote by hand or with the tool.
constexpr std::size_t kMaxPasswordFileSize = 1 << 20;

// Where the passwords are kept for the current environment.
std::string PasswordFilePath();

class PasswordStore {
public:
    explicit PasswordStore(std::string path);

    // True only when the file holds a hash for the user (any letter case) and the password
    // matches it. The empty user name, a name that is not plain and an empty password never
    // match. A user without a hash costs one hash all the same, so that the time of the answer
    // does not tell which user names exist.
    bool Check(const std::string& user, const std::string& password);
    PasswordFileStatus Status();

    const std::string& Path() const { return m_path; }
    // How many times the file has been read, so a caller can tell the cache is doing its job.
    std::uint64_t ReadCount() const { return m_readCount; }

private:
    // Reads the file again when it is not the one last read.
    void Refresh();

    std::string m_path;
    std::optional<platform::FileIdentity> m_loaded;  // the file the entries came from
    PasswordFile m_file;
    PasswordFileStatus m_status = PasswordFileStatus::Missing;
    std::uint64_t m_readCount = 0;
};

}  // namespace mail
