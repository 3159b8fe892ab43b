// A password file that others may read or write still serves the logins, and the POP3 log says
// so once, not at every PASS.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <sys/stat.h>

#include "mail/PasswordStore.h"
#include "mail/Pop3Socket.h"
#include "mail/ScratchPasswordFile.h"
#include "mail/ServiceFixture.h"
#include "net/ConvEvents.h"

using prototest::Peer;

namespace {

// The store, the password file and the listener live for one test, so each test starts with no
// exposure reported yet. The listener shares m_passwords with the conversations it serves.
class PasswordExposure : public prototest::ServiceTest {
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        MakeDirectory(mail::kMailDir);
        m_port = Start(m_listener, kPop3Port, new CPop3Socket(store, m_passwords, m_throttle));
    }

    // Counts the error notices on the POP3 port whose text begins with "Password file" and also
    // names this file, so an unrelated conversation error doesn't add to the total.
    int ExposureReports() const
    {
        int count = 0;
        for (const auto& notice : harness.window.Of(WM_CONV_ERROR))
            count += notice.port == kPop3Port && notice.text.find("Password file") == 0 &&
                     notice.text.find(m_passwords.Path()) != std::string::npos;
        return count;
    }

    prototest::ScratchPasswordFile m_passwordFile{{"sales"}, "secret"};
    mail::PasswordStore m_passwords{m_passwordFile.Path()};
    mail::LoginThrottle m_throttle;
    CListenSocket m_listener;
    std::uint16_t m_port = 0;
};

TEST_F(PasswordExposure, IsReportedOnceUntilTheFileIsPrivateAgain)
{
    struct Step {
        const char* name;
        mode_t mode;
        bool newConversation;
        // A running total, since the notices collected so far are counted again at each step: it
        // stays at 1 through three exposed logins and reaches 2 only at the second exposure.
        int reports;  // exposure reports so far
    };
    const Step steps[] = {
        {"private file", 0600, true, 0},
        {"readable by the group", 0640, false, 1},
        {"still exposed, next PASS", 0640, false, 1},
        {"still exposed, next conversation", 0644, true, 1},
        {"private again", 0600, false, 1},
        {"writable by others", 0602, true, 2},
    };
    std::optional<Peer> peer;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // The mode changes while a conversation may still be open, so a later PASS in that
        // conversation has to notice it.
        ASSERT_EQ(::chmod(m_passwords.Path().c_str(), step.mode), 0);
        if (step.newConversation) {
            // The old conversation has to end and the listener go idle before the next peer
            // connects.
            if (peer) {
                EXPECT_EQ(peer->Ask("QUIT"), "+OK\r\n");
                ASSERT_TRUE(IsIdle(m_listener));
            }
            peer.emplace(harness);
            ASSERT_TRUE(peer->Connect(m_port));
            ASSERT_EQ(peer->NextLine(), "+OK\r\n");
            ASSERT_EQ(peer->Ask("USER sales"), "+OK\r\n");
        }
        // The file serves the login whatever its mode.
        EXPECT_EQ(peer->Ask("PASS secret"), "+OK\r\n");
        EXPECT_EQ(ExposureReports(), step.reports);
    }
}

}  // namespace
