// How an IMAP connection answers wrong passwords, as POP3 does: each refusal comes after the
// pause times the failures so far on this connection, and the last allowed one ends it.
#pragma once

#include <chrono>
#include <string>

#include "imap/SessionIo.h"

namespace imapnet {

class LoginPause : public imap::LoginGate {
public:
    LoginPause(std::chrono::milliseconds pause, int maxFailures) : m_pause(pause), m_nMaxFailures(maxFailures) {}

    Verdict Failed(const std::string&) override
    {
        ++m_nFailures;
        return {m_pause * m_nFailures, m_nFailures >= m_nMaxFailures};
    }
    void Succeeded(const std::string&) override { m_nFailures = 0; }

private:
    const std::chrono::milliseconds m_pause;
    const int m_nMaxFailures;
    int m_nFailures = 0;
};

}  // namespace imapnet
