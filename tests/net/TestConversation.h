// A small protocol on CConvSocket for the tests, built the way the real protocol classes are:
// every line is reported first (the base ProcessLine), then acted on.
//   ECHO x  -> replies "x\r\n"
//   QUIT    -> replies "+OK bye\r\n", closes, reports the disconnection
//   HOLD    -> keeps the line (ProcessLine returns false) the first time it is offered
//   FLOOD n -> replies n bytes of 'x' at once, then raises a trace telling whether that was queued
//   FILE p  -> sends the file p, then raises a trace telling whether all of it was sent
//   PAUSE n -> holds the input for n ms, then replies "+OK resumed\r\n"
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/ConvSocket.h"

class TestConversation : public CConvSocket {
public:
    static constexpr const char* kGreeting = "+OK test ready\r\n";

    explicit TestConversation(int nPort, const net::ConvLimits& limits = {})
        : CConvSocket(nPort, std::chrono::milliseconds(0), limits)
    {
    }

    void Greet(int nErrorCode) override;

    // Every line handed over, in order (including lines offered again after HOLD).
    const std::vector<std::string>& Lines() const { return m_lines; }

    // Direct access for tests that send outside a line's handling.
    bool Reply(const char* text) { return SendText(text); }
    // True when the whole file was sent before the call returned.
    bool SendFileNow(const char* path)
    {
        auto sent = std::make_shared<bool>(false);
        SendFile(path, [sent](bool whole) { *sent = whole; });
        return *sent;
    }

protected:
    bool ProcessLine(std::string_view line) override;

private:
    void ReportSent(bool sent);

    std::vector<std::string> m_lines;
    bool m_bHeld = false;
};
