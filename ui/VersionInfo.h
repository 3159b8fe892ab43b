// Reads the version record of an executable for the About box. Qt-free.
#pragma once

#include "platform/VersionRecord.h"

#include <memory>
#include <string>

class CVersionInfo {
public:
    // The running executable.
    CVersionInfo();
    // The executable file at `modulePath`.
    explicit CVersionInfo(std::string modulePath);
    ~CVersionInfo();
    CVersionInfo(const CVersionInfo&) = delete;
    CVersionInfo& operator=(const CVersionInfo&) = delete;

    // Reads the record afresh. When the file has none, or none that can be read, there is no
    // record and the user is told "No version information".
    void Load();

    // The value of `key` in the string table for language 0809, code page 04B0 (whatever the
    // record's own translation list says), or "" when there is none. Valid while this lives.
    const char* Query(const char* key) const;

private:
    std::string m_strModulePath;
    std::unique_ptr<platform::VersionRecord> m_pData;
};
