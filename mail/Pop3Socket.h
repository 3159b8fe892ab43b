// The POP3 side of the gateway: a mail client logs in under a user name, counts, lists, fetches
// and deletes that user's messages; a deleted message is archived at once. One object serves
// every conversation on its service.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/LoginThrottle.h"
#include "mail/MailStore.h"
#include "mail/PasswordStore.h"
#include "net/ConvSocket.h"
#include "net/LoginRule.h"

class CPop3Socket : public CConvSocket {
public:
    // `store`, `passwords` and `throttle` must outlive the conversation object; the throttle
    // paces the failed logins of every conversation that shares it.
    CPop3Socket(mail::MailStore& store, mail::PasswordStore& passwords, mail::LoginThrottle& throttle,
                const net::ConvLimits& limits = {});
    ~CPop3Socket() override;

    void Greet(int nErrorCode) override;
    // Makes the session's deletions durable before the close is handled.
    void OnClose(int nErrorCode) override;

    // The unique-id of a message file name: the name itself when it is printable ASCII without
    // spaces and at most 70 characters long, otherwise a digest of it.
    static std::string UniqueId(std::string_view name);

    // Where USER and PASS are taken: anywhere unless set.
    void SetLoginRule(const net::LoginRule& rule) { m_loginRule = rule; }

protected:
    bool ProcessLine(std::string_view line) override;

private:
    // The maildrop of the session, fixed when a PASS matches. Message numbers 1..n on the wire
    // are positions 0..n-1 here; a deleted message keeps its position.
    struct Message {
        std::string name;
        std::uint64_t size;
        bool deleted;
    };

    using Handler = void (CPop3Socket::*)(std::string_view argument);
    struct Command {
        const char* word;        // compared with the line's first four characters, upper-cased
        bool needsLogin;
        // Where the argument starts, whatever the character before it is: the sixth
        // character, the fifth for TOP.
        std::size_t argumentStart;
        Handler handler;
    };
    static const Command kCommands[];

    // Fixes the maildrop of the session; fails when the messages cannot be told.
    platform::Result<void> ScanMailbox();
    // Reports a password file that others may read or write, once until it is private again.
    void WarnIfPasswordFileExposed();
    // The position of the message that a number of 1..n names, unless it is deleted.
    std::optional<std::size_t> IndexOf(std::optional<std::size_t> number) const;
    // The same for an argument that is one message number.
    std::optional<std::size_t> MessageIndex(std::string_view argument) const;
    // LIST and UIDL: with a message number one line "+OK n value"; without, the status line, a
    // line "n value" for each message not deleted, and the end line.
    void SendListing(std::string_view argument, const std::string& status, std::string (*valueOf)(const Message&));
    // Sends the message at `index` as a multi-line reply, cut after `bodyLines` body lines.
    void SendStoredMessage(std::size_t index, std::optional<std::size_t> bodyLines);

    void OnPass(std::string_view argument);
    // Checks the password once the throttle lets this name and peer try again.
    void CheckWhenAllowed(const std::string& password);
    void CheckPassword(const std::string& password);
    void OnNoop(std::string_view argument);
    void OnUser(std::string_view argument);
    void OnStat(std::string_view argument);
    void OnList(std::string_view argument);
    void OnRetr(std::string_view argument);
    void OnDele(std::string_view argument);
    void OnQuit(std::string_view argument);
    void OnCapa(std::string_view argument);
    void OnUidl(std::string_view argument);
    void OnTop(std::string_view argument);
    void OnStls(std::string_view argument);
    // A login command the login rule does not allow here: sends the refusal and returns true.
    bool RefuseLogin();

    std::vector<Message> m_listMessages;
    std::string m_strUser;
    bool m_bLoggedIn = false;
    bool m_bExposureReported = false;
    mail::MailStore& m_store;
    mail::PasswordStore& m_passwords;
    net::LoginRule m_loginRule;
    mail::LoginThrottle& m_throttle;
    std::string m_strPeer;  // the peer's address, as the throttle counts it
};
