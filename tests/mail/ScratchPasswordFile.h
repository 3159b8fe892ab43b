// A password file in a scratch directory of its own that gives each of the named users one
// password, for the POP3 tests to log in through a real password store.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>

#include "mail/PasswordHash.h"
#include "platform/PrivateFile.h"
#include "support/TempDir.h"

namespace prototest {

class ScratchPasswordFile {
public:
    // One hash serves every user: each costs tens of milliseconds.
    ScratchPasswordFile(std::initializer_list<const char*> users, const std::string& password)
    {
        const platform::Result<std::string> hash = mail::HashPassword(password);
        if (!hash) {
            ADD_FAILURE() << hash.Error().reason;
            return;
        }
        std::string text;
        for (const char* user : users)
            text += std::string(user) + ":" + *hash + "\n";
        if (const platform::Result<void> written = platform::WritePrivateFile(Path(), text); !written)
            ADD_FAILURE() << written.Error().reason;
    }
    ScratchPasswordFile(const ScratchPasswordFile&) = delete;
    ScratchPasswordFile& operator=(const ScratchPasswordFile&) = delete;

    std::string Path() const { return (m_dir.Path() / "Mailnook.passwd").string(); }
    // The scratch directory, for other files the test needs beside it.
    const std::filesystem::path& Directory() const { return m_dir.Path(); }

private:
    testsupport::TempDir m_dir;
};

}  // namespace prototest
