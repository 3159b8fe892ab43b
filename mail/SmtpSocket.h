// The SMTP side of the gateway: accepts messages from any sender and stores each one in the
// mail store, one file per recipient. One object serves every conversation on its service.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mail/MailStore.h"
#include "mail/SpoolFile.h"
#include "net/ConvSocket.h"

class CSmtpSocket : public CConvSocket {
public:
    // Distinct recipients one message may have; a further RCPT is refused with a 452 reply.
    static constexpr std::size_t kMaxRecipients = 100;

    // `store` must outlive the conversation object.
    explicit CSmtpSocket(mail::MailStore& store, const net::ConvLimits& limits = {});
    ~CSmtpSocket() override;  // a spool file still open stays behind in Mail

    void Greet(int nErrorCode) override;
    void OnClose(int nErrorCode) override;

    // The recipient name of an RCPT line: the text between its first "<" and its first "@"
    // (from the start of the line when there is no "<"); nothing when there is no "@" or the
    // first "@" comes before the first "<".
    static std::optional<std::string_view> ExtractRecipient(std::string_view line);

protected:
    bool ProcessLine(std::string_view line) override;

private:
    using Handler = void (CSmtpSocket::*)(std::string_view line);
    struct Command {
        const char* word;
        Handler handler;
    };
    static const Command kCommands[];

    bool InDataMode() const { return m_file.IsOpen() || m_bDiscarding; }
    void ProcessCommand(std::string_view line);
    void ProcessDataLine(std::string_view line);
    void EndOfMessage();
    bool SaveCurrentMessage();
    void DiscardMessage();

    // HELO, MAIL and NOOP: neither the sender's name nor the envelope sender is kept.
    void ReplyOk(std::string_view line);
    void OnEhlo(std::string_view line);
    void OnStartTls(std::string_view line);
    void OnRset(std::string_view line);
    void OnRcpt(std::string_view line);
    void OnData(std::string_view line);
    void OnQuit(std::string_view line);

    mail::MailStore& m_store;
    mail::SpoolFile m_file;
    std::string m_strTempName;
    // The accepted recipients of the message being assembled, in the order given.
    std::vector<std::string> m_recipients;
    // A data line could not be written: the message is gone, the rest of it is read and dropped.
    bool m_bDiscarding = false;
};
