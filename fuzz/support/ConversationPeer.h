// The peer of one conversation object, played from fuzzer input over a loopback TCP connection
// and the event loop's readiness. Each line arrives on its own, so that every reply can be
// matched to the line that caused it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/support/LoopbackPeer.h"
#include "platform/PollDispatcher.h"

class CConvSocket;

namespace fuzzsupport {

// A line of fuzzer input that hangs up and connects anew, so that one input can hold several
// conversations with the same object (which carries state from one to the next).
constexpr std::string_view kReconnectLine = "~~~\r\n";
// A line of fuzzer input that makes the lines up to the next one (or the end) arrive together,
// as from a client that sends its commands ahead.
constexpr std::string_view kBurstLine = "+++\r\n";
// A line of fuzzer input that sends the first byte of the next line as TCP urgent data, which
// the conversation must take as an ordinary byte in its place.
constexpr std::string_view kUrgentLine = "~!~\r\n";

// Fuzzer input cut into complete lines (each with its CR LF) and the unterminated rest.
struct Script {
    std::vector<std::string_view> lines;
    std::string_view rest;
};
Script SplitLines(std::string_view input);

class ConversationPeer {
public:
    // Installs its own event loop as the current dispatcher for as long as it lives.
    explicit ConversationPeer(CConvSocket& conv) : m_conv(conv) {}

    // Attaches a new connection and greets it, as the listener does; returns the greeting.
    std::string Connect();
    // One arrival; returns what the conversation sent in answer, including answers it held
    // back for a while (the event loop is run until it holds its input no more).
    std::string Send(std::string_view bytes);
    // The next arrival starts with an urgent byte.
    void SendNextUrgent() { m_bUrgentNext = true; }
    // Closes the peer's end; the conversation hears of it as the event loop would tell it.
    void Hangup();
    bool IsConnected() const;

private:
    void FinishHold();

    CConvSocket& m_conv;
    platform::PollDispatcher m_loop;
    std::optional<LoopbackPeer> m_peer;
    bool m_bUrgentNext = false;
};

}  // namespace fuzzsupport
