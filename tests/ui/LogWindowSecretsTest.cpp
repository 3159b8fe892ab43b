// The log window after real login conversations: the SMTP AUTH exchanges of every shape a sender
// uses and POP3's PASS leave the name and the mechanism in its text, never a password.
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "mail/LoginThrottle.h"
#include "mail/PasswordStore.h"
#include "mail/Pop3Socket.h"
#include "mail/ScratchPasswordFile.h"
#include "mail/SmtpSocket.h"
#include "platform/PollDispatcher.h"
#include "res/ResourceIds.h"
#include "shell/LogView.h"
#include "support/SocketPairPeer.h"
#include "ui/LogWindowFixture.h"

namespace {

// A password, its base64 for LOGIN, and the PLAIN response "\0sales\0" + password.
struct Secret {
    std::string password, login, plain;
};
const Secret kRight{"Tr0ub4dor&3x", "VHIwdWI0ZG9yJjN4", "AHNhbGVzAFRyMHViNGRvciYzeA=="};
const Secret kWrong{"c0rrect-h0rse", "YzBycmVjdC1oMHJzZQ==", "AHNhbGVzAGMwcnJlY3QtaDByc2U="};
const std::string kName = "c2FsZXM=";  // "sales"

struct Conversation {
    const char* name;
    std::vector<std::string> lines;  // QUIT follows
    std::string login;               // the line the log shows for the login
};

std::vector<Conversation> SmtpConversations(const Secret& secret)
{
    return {
        {"PLAIN inline", {"EHLO client", "AUTH PLAIN " + secret.plain}, "< AUTH PLAIN [name sales, password hidden]\r\n"},
        {"PLAIN after 334", {"EHLO client", "AUTH PLAIN", secret.plain}, "< [name sales, password hidden]\r\n"},
        {"LOGIN with both prompts", {"EHLO client", "AUTH LOGIN", kName, secret.login}, "< [name sales]\r\n"},
        {"LOGIN with the name inline", {"EHLO client", "AUTH LOGIN " + kName, secret.login}, "< AUTH LOGIN [name sales]\r\n"},
    };
}

struct LogWindowSecrets : testsupport::LogWindowFixture {
    platform::PollDispatcher loop;
    prototest::ScratchPasswordFile passwordFile{{"sales"}, kRight.password};
    mail::PasswordStore passwords{passwordFile.Path()};
    // Failures answered at once and forgotten before the next.
    mail::LoginThrottle::Clock::time_point throttleNow;
    mail::LoginThrottle throttle{std::chrono::milliseconds(1), [this] { return throttleNow += mail::LoginThrottle::kMemory; }};

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(CreateWindow());
        app.m_switches.m_bLogSends = 1;
        app.m_switches.m_bLogRecvs = 1;
        app.m_switches.m_bLogMsgs = 1;
        app.m_switches.m_bAlarm = 0;
    }

    std::string LogText(int id) const { return dynamic_cast<shell::LogView&>(*window->GetDlgItem(id)).Text(); }

    // Runs one conversation through the event loop, its lines in one write as a pipelining
    // sender sends them, and returns every reply once the conversation has closed after QUIT.
    std::string Converse(CConvSocket& conv, const std::vector<std::string>& lines)
    {
        testsupport::SocketPairPeer peer;
        peer.AttachTo(conv);
        conv.Greet(0);
        std::string input;
        for (const std::string& line : lines)
            input += line + "\r\n";
        EXPECT_TRUE(peer.Write(input + "QUIT\r\n"));
        std::string replies;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!peer.ConvClosed() && std::chrono::steady_clock::now() < end) {
            loop.RunOnce(std::chrono::milliseconds(20));
            replies += peer.Drain();
        }
        EXPECT_TRUE(peer.ConvClosed()) << replies;
        return replies;
    }

    void ExpectNoSecretIn(int log, const std::string& what)
    {
        const std::string text = LogText(log);
        for (const Secret& secret : {kRight, kWrong}) {
            for (const std::string& form : {secret.password, secret.login, secret.plain})
                EXPECT_EQ(text.find(form), std::string::npos) << what << ": " << form << " in\n" << text;
        }
    }
};

TEST_F(LogWindowSecrets, SmtpAuthShowsTheNameAndNeverThePassword)
{
    struct Mode {
        const char* name;
        mail::SmtpAuthMode mode;
        Secret secret;
        std::string outcome;
    };
    const Mode modes[] = {
        {"check, right password", mail::SmtpAuthMode::Check, kRight, "235 "},
        {"check, wrong password", mail::SmtpAuthMode::Check, kWrong, "535 "},
        {"any", mail::SmtpAuthMode::Any, kWrong, "235 "},
    };
    for (const Mode& mode : modes) {
        mail::SmtpOptions options;
        options.auth = mode.mode;
        options.passwords = &passwords;
        options.throttle = &throttle;
        CSmtpSocket smtp(store, {}, options);
        for (const Conversation& conversation : SmtpConversations(mode.secret)) {
            const std::string what = std::string(mode.name) + ", " + conversation.name;
            dynamic_cast<shell::LogView&>(*window->GetDlgItem(IDC_SMTP_LOG)).SetBytes("");
            const std::string replies = Converse(smtp, conversation.lines);
            EXPECT_NE(replies.find("\r\n" + mode.outcome), std::string::npos) << what << ":\n" << replies;
            EXPECT_NE(LogText(IDC_SMTP_LOG).find(conversation.login), std::string::npos) << what << ":\n" << LogText(IDC_SMTP_LOG);
            ExpectNoSecretIn(IDC_SMTP_LOG, what);
        }
    }
}

TEST_F(LogWindowSecrets, Pop3PassShowsOnlyItsCommandWord)
{
    CPop3Socket pop3(store, passwords, throttle);
    // The wrong password is refused, the right one let in: both were really checked.
    for (const auto& [pass, refused] : {std::pair{"PASS " + kWrong.password, true}, std::pair{"pass " + kRight.password, false}}) {
        const std::string replies = Converse(pop3, {"USER sales", pass});
        EXPECT_EQ(replies.find("\r\n-ERR") != std::string::npos, refused) << pass << ":\n" << replies;
    }
    const std::string text = LogText(IDC_POP3_LOG);
    EXPECT_NE(text.find("< PASS\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("< pass\r\n"), std::string::npos) << text;
    ExpectNoSecretIn(IDC_POP3_LOG, "POP3");
}

}  // namespace
