/*
 * Each line goes through ProcessLine, which records it, lets the base report it, then picks the
 * command by exact text or prefix; a line that matches none is simply consumed. Replies leave
 * through SendText or SendFile, so a line's report comes ahead of its reply's.
 */
#include "TestConversation.h"

#include <chrono>
#include <cstdlib>

#include "net/ConvEvents.h"

void TestConversation::Greet(int nErrorCode)
{
    SendText(kGreeting);
    CConvSocket::Greet(nErrorCode);
}

bool TestConversation::ProcessLine(std::string_view line)
{
    m_lines.emplace_back(line);
    CConvSocket::ProcessLine(line);
    const auto argument = [line](std::string_view word) { return std::string(line.substr(word.size())); };

    if (line.starts_with("ECHO ")) {
        SendText((argument("ECHO ") + "\r\n").c_str());
    } else if (line == "QUIT") {
        SendText("+OK bye\r\n");
        Close();
        ReportConvEvent(WM_CONV_DISCONNECTED, m_nPort, "");
    } else if (line == "HOLD" && !m_bHeld) {
        // Set before the line is refused: offered again, HOLD matches no branch and is consumed
        // with true, instead of being refused forever.
        m_bHeld = true;
        return false;
    } else if (line.starts_with("FLOOD ")) {
        const std::string flood(std::strtoul(argument("FLOOD ").c_str(), nullptr, 10), 'x');
        ReportSent(SendText(flood.c_str()));
    } else if (line.starts_with("PAUSE ")) {
        const std::chrono::milliseconds delay(std::strtoul(argument("PAUSE ").c_str(), nullptr, 10));
        HoldInput(delay, [this] { SendText("+OK resumed\r\n"); });
    } else if (line.starts_with("FILE ")) {
        SendFile(argument("FILE ").c_str(), [this](bool sent) { ReportSent(sent); });
    }
    return true;
}

void TestConversation::ReportSent(bool sent)
{
    ReportConvEvent(WM_CONV_TRACE, m_nPort, sent ? "test: sent" : "test: not sent");
}
