// Each store test runs in its own temporary working directory with a store that forgot the last.
#pragma once

#include <gtest/gtest.h>

#include "mail/MailStore.h"
#include "mail/ScratchDirectory.h"

namespace storetest {

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_scratch.IsReady());
        mail::Store().Reset();
    }
    void TearDown() override { mail::Store().Reset(); }

    static void MakeStoreDirectories()
    {
        ASSERT_EQ(::mkdir(mail::kMailDir, 0700), 0);
        ASSERT_EQ(::mkdir(mail::kHistoryDir, 0700), 0);
    }

    mail::MailStore& store = mail::Store();

private:
    ScratchDirectory m_scratch;
};

}  // namespace storetest
