// What an IMAP session is handed by the connection it runs on: where its responses go, and the
// object that decides how long a failed login waits. The session never touches a socket, so it is
// driven by scripts of lines in tests and by a network conversation in the program.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "imap/Section.h"

namespace imap {

class OutputSink {
public:
    virtual ~OutputSink() = default;
    virtual void Send(std::string_view text) = 0;
    // The bytes of a section, as ranges of the message file at `path`: sent from the file as
    // the connection drains, so a message of any size is never held in memory.
    virtual void SendSection(const std::string& path, const SectionBytes& bytes) = 0;
    // After the OK to STARTTLS: the handshake starts; the connection calls Session::TlsStarted.
    virtual void StartTls() = 0;
    // Ends the connection once what was sent has gone out.
    virtual void Close() = 0;
    // Calls Session::Resume after `delay`, reading no input meanwhile.
    virtual void ResumeAfter(std::chrono::milliseconds delay) = 0;
};

// The pause after a wrong password, shared with the other services' logins.
class LoginGate {
public:
    struct Verdict {
        std::chrono::milliseconds delay{0};
        bool endConversation = false;  // after the refusal
    };
    virtual ~LoginGate() = default;
    // How long a login by `user` waits before its password is checked; asked again after it.
    virtual std::chrono::milliseconds WaitBeforeCheck(const std::string& user) = 0;
    virtual Verdict Failed(const std::string& user) = 0;
    virtual void Succeeded(const std::string& user) = 0;
};

}  // namespace imap
