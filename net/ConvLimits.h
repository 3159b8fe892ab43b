// How long a conversation waits for its peer, handed to each conversation where it is made. The
// defaults are the program's.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

namespace net {

struct ConvLimits {
    // A peer that takes no byte of a send for this long ends the conversation.
    std::chrono::milliseconds sendStall{60'000};
    // One whole reply may take the stall limit plus its size at this rate; a peer that takes a
    // byte now and then, but slower, ends the conversation too, instead of holding its service.
    std::size_t slowestSendRate = 32 * 1024;  // bytes per second
    // In place of the service's own idle limit (0: never).
    std::optional<std::chrono::milliseconds> idle;
    // A TLS handshake (on a TLS port, or after STARTTLS / STLS) not completed within this ends
    // the conversation, instead of holding its service for the idle limit.
    std::chrono::milliseconds tlsHandshake{30'000};
};

}  // namespace net
