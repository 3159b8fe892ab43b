// Each store test runs in its own temporary working directory with a store of its own.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "mail/MailStore.h"
#include "mail/SpoolFile.h"
#include "mail/ScratchDirectory.h"

namespace storetest {

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_scratch.IsReady()); }

    static void MakeStoreDirectories()
    {
        ASSERT_EQ(::mkdir(mail::kMailDir, 0700), 0);
        ASSERT_EQ(::mkdir(mail::kHistoryDir, 0700), 0);
    }

    // A new spool file, closed again: for tests that write it by hand.
    std::optional<std::string> NewSpoolFile(const std::vector<std::string>& recipients = {})
    {
        mail::SpoolFile file;
        platform::Result<std::string> path = store.CreateSpoolFile(file, recipients);
        if (!path || !file.Close())
            return std::nullopt;
        return *std::move(path);
    }

    mail::MailStore store;

private:
    ScratchDirectory m_scratch;
};

}  // namespace storetest
