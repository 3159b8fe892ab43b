// The SMTP side of the gateway: accepts messages from any sender and stores each one in the
// mail store, one file per recipient. One object serves every conversation on its service.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mail/HeaderFields.h"
#include "mail/MailStore.h"
#include "mail/SmtpOptions.h"
#include "mail/SpoolFile.h"
#include "net/ConvSocket.h"
#include "net/LoginRule.h"

class CSmtpSocket : public CConvSocket {
public:
    // Distinct recipients one message may have; a further RCPT is refused with a 452 reply.
    static constexpr std::size_t kMaxRecipients = 100;

    // `store` must outlive the conversation object.
    explicit CSmtpSocket(mail::MailStore& store, const net::ConvLimits& limits = {}, const mail::SmtpOptions& options = {});
    ~CSmtpSocket() override;  // a spool file still open stays behind in Mail

    void Greet(int nErrorCode) override;
    void OnClose(int nErrorCode) override;

    // The recipient name of an RCPT line: the text between its first "<" and its first "@"
    // (from the start of the line when there is no "<"); nothing when there is no "@" or the
    // first "@" comes before the first "<".
    static std::optional<std::string_view> ExtractRecipient(std::string_view line);

    // Where AUTH is offered and taken: anywhere, only under TLS, or nowhere.
    void SetLoginRule(const net::LoginRule& rule) { m_loginRule = rule; }

protected:
    bool ProcessLine(std::string_view line) override;

private:
    using Handler = void (CSmtpSocket::*)(std::string_view line);
    struct Command {
        const char* word;
        Handler handler;
    };
    static const Command kCommands[];

    // Where an AUTH exchange stands: the next line is the sender's response, not a command.
    enum class AuthStep { None, PlainResponse, LoginName, LoginPassword };

    bool InDataMode() const { return m_file.IsOpen() || m_bDiscarding; }
    void ProcessCommand(std::string_view line);
    void ProcessDataLine(std::string_view line);
    void EndOfMessage();
    bool SaveCurrentMessage();
    // Closes and deletes the spool file of a message that is not kept; false (and reported)
    // when it could not be deleted.
    bool DiscardMessage();
    // An error notice: what failed, and the store's reason.
    void ReportError(const char* what, const platform::Failure& failure) const;

    // The reply to a line that is no command served here.
    void ReplyPardon();
    // HELO, MAIL and NOOP: neither the sender's name nor the envelope sender is kept.
    void ReplyOk(std::string_view line);
    void OnMail(std::string_view line);
    void OnEhlo(std::string_view line);
    // Forgets the transaction: its recipients, its MAIL.
    void ResetTransaction();
    void OnStartTls(std::string_view line);
    void OnRset(std::string_view line);
    void OnRcpt(std::string_view line);
    void OnData(std::string_view line);
    void OnQuit(std::string_view line);

    // AUTH (SmtpAuth.cpp).
    bool AuthOffered() const;
    // A MAIL, RCPT or DATA before the required AUTH: sends the refusal and returns true.
    bool RefuseWithoutAuth();
    // The text a line is logged as: an AUTH line or response without its secret.
    std::string LoggedLine(std::string_view line) const;
    void OnAuth(std::string_view line);
    void OnAuthResponse(std::string_view line);
    // Decoded PLAIN response: authorization identity, name and password.
    void TakePlainResponse(std::string_view decoded);
    // Checks the name and password as the mode says, after the throttle's wait in Check mode.
    void CheckLogin(std::string name, std::string password);
    void CheckLoginWhenAllowed(const std::string& name, const std::string& password);

    mail::MailStore& m_store;
    mail::SpoolFile m_file;
    std::string m_strTempName;
    // The accepted recipients of the message being assembled, in the order given.
    std::vector<std::string> m_recipients;
    // From and Subject of the message being assembled, for the notice of its arrival.
    mail::HeaderFields m_headerFields;
    // A data line could not be written: the message is gone, the rest of it is read and dropped.
    bool m_bDiscarding = false;
    // The message grew past the limit: it is dropped like one that could not be written.
    bool m_bTooBig = false;
    std::uint64_t m_nMessageBytes = 0;  // of the message being received, with its line ends
    const mail::SmtpOptions m_options;
    net::LoginRule m_loginRule;
    bool m_bMailGiven = false;  // the transaction has begun
    bool m_bUtf8Names = false;  // its MAIL said SMTPUTF8: the recipients' names must be UTF-8
    bool m_bAuthenticated = false;
    AuthStep m_authStep = AuthStep::None;
    std::string m_strAuthName;  // the name AUTH LOGIN was given
    std::string m_strPeer;  // the peer's address, as the throttle counts it
};
