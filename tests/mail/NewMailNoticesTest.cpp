// What a new-mail notification says and how often it is shown: the header fields as a person
// reads them, the merging of a burst into one notification, and its pace.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/HeaderText.h"
#include "ui/NewMailNotices.h"

namespace {

using namespace std::chrono_literals;
using Clock = NewMailNotices::Clock;

TEST(HeaderTextTest, EncodedWordsAreDecodedAndTheSenderIsNamedAsAReaderNamesIt)
{
    struct Row {
        const char* raw;
        const char* subject;  // DecodeHeaderText
        const char* sender;   // SenderName
    };
    const Row rows[] = {
        {"plain words", "plain words", "plain words"},
        {"=?UTF-8?B?R3LDvMOfZQ==?=", "Grüße", "Grüße"},
        {"=?ISO-8859-1?Q?Caf=E9?= au lait", "Café au lait", "Café au lait"},
        {"=?utf-8?q?two?= =?utf-8?q?_words?=", "two words", "two words"},
        {"Ann Example <ann@example.org>", "Ann Example <ann@example.org>", "Ann Example"},
        {"\"=?UTF-8?Q?J=C3=B6rg?=\" <j@example.org>", "\"Jörg\" <j@example.org>", "Jörg"},
        {"=?UTF-8?Q?J=C3=B6rg?= <j@example.org>, other@example.org", "Jörg <j@example.org>, other@example.org", "Jörg"},
        {"<only@example.org>", "<only@example.org>", "only@example.org"},
        {"", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(mail::DecodeHeaderText(row.raw), row.subject);
        EXPECT_EQ(mail::SenderName(row.raw), row.sender);
    }
}

class NewMailNoticesTest : public ::testing::Test {
protected:
    // Adds a message for `recipients` at `at` after the start.
    std::optional<Clock::duration> Add(std::vector<std::string> recipients, Clock::duration at,
                                       const std::string& from = "Ann <ann@example.org>",
                                       const std::string& subject = "Report")
    {
        m_recipients = std::move(recipients);
        return m_notices.Add({m_recipients, from, subject}, m_start + at);
    }

    NewMailNotices m_notices;
    const Clock::time_point m_start = Clock::now();
    std::vector<std::string> m_recipients;
};

TEST_F(NewMailNoticesTest, OneMessageIsShownAtOnceWithItsRecipientSenderAndSubject)
{
    EXPECT_EQ(Add({"sales"}, 0s, "=?UTF-8?Q?J=C3=B6rg?= <j@example.org>", "=?UTF-8?B?R3LDvMOfZQ==?="), Clock::duration::zero());
    const NewMailNotices::Text text = m_notices.Take(m_start);
    EXPECT_EQ(text.summary, "New mail for sales");
    EXPECT_EQ(text.body, "Jörg\nGrüße");
}

TEST_F(NewMailNoticesTest, ABurstIsShownOncePerIntervalAsOneCountOfEveryMessageSinceItAppeared)
{
    ASSERT_EQ(Add({"sales"}, 0s), Clock::duration::zero());
    m_notices.Take(m_start);
    // Within the interval: one showing becomes due at its end, which later messages join.
    EXPECT_EQ(Add({"SALES", "info"}, 500ms), 1500ms);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(Add({"sales"}, 600ms + i * 10ms, "Bob <bob@example.org>", "Alert " + std::to_string(i)), std::nullopt);
    NewMailNotices::Text text = m_notices.Take(m_start + 2s);
    EXPECT_EQ(text.summary, "12 new messages for sales, info");
    EXPECT_EQ(text.body, "Newest: Bob\nAlert 9");

    // After the interval a message is shown at once, still counted into the same notification.
    EXPECT_EQ(Add({"a", "b", "c", "d", "e"}, 4s, "", ""), Clock::duration::zero());
    text = m_notices.Take(m_start + 4s);
    EXPECT_EQ(text.summary, "13 new messages for sales, info, a and 4 more");
    EXPECT_EQ(text.body, "Newest: Unknown sender\n(no subject)");

    // Once the notification is closed the next message starts a new one, paced as before.
    m_notices.Closed();
    EXPECT_EQ(Add({"info"}, 5s), 1s);
    EXPECT_EQ(m_notices.Take(m_start + 6s).summary, "New mail for info");
}

}  // namespace
