// Paces password guessing across conversations and services. Failed logins are counted per
// user name and per peer address (an IPv6 peer by its /64 network, which one machine usually
// holds whole); a name or an address with recent failures waits before its next password is
// checked, and every such check waits its turn in one pace for the whole program. A login by a
// name and from an address without recent failures is checked at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace mail {

class LoginThrottle {
public:
    using Clock = std::chrono::steady_clock;

    // The n-th recent failure of a name or an address is answered after n times this delay.
    static constexpr std::chrono::milliseconds kFailureDelay{2'000};
    // A name or an address with this many recent failures ends its conversation at each one.
    static constexpr int kMaxFailures = 3;
    // Failures of a name or an address are forgotten after this long without another.
    static constexpr std::chrono::minutes kMemory{15};
    // Names and addresses remembered at most; the one idle longest makes room.
    static constexpr std::size_t kMaxRecords = 10'000;

    explicit LoginThrottle(std::chrono::milliseconds failureDelay = kFailureDelay,
                           std::function<Clock::time_point()> now = Clock::now);

    // How long a login by `user` from `address` waits before its password may be checked.
    std::chrono::milliseconds WaitBeforeCheck(std::string_view user, std::string_view address);

    struct Refusal {
        std::chrono::milliseconds delay;  // before the failure is answered
        bool endConversation;
    };
    // Counts a failed check, made just now.
    Refusal RecordFailure(std::string_view user, std::string_view address);

    // The machine-wide pace: checks of names or addresses with recent failures fail no more
    // often than once per this time.
    std::chrono::milliseconds Pace() const { return 2 * m_failureDelay; }

private:
    struct Record {
        int failures = 0;
        Clock::time_point last;     // the latest failure
        Clock::time_point release;  // no check before this
    };

    // The record of a name or an address, dropped when it is forgotten; null when none is kept.
    Record* Find(const std::string& key, Clock::time_point now);
    // The record of `key`, made when none is kept; `other` is never the one dropped for room.
    Record& Make(const std::string& key, const std::string& other, Clock::time_point now);

    const std::chrono::milliseconds m_failureDelay;
    const std::function<Clock::time_point()> m_now;
    std::unordered_map<std::string, Record> m_records;
    Clock::time_point m_nextPaced;  // the earliest check under the machine-wide pace
};

// The key a peer address is counted under: an IPv4 address as it is (also when mapped into
// IPv6), an IPv6 address by its /64 network; text that is no address stays as it is.
std::string PeerKey(std::string_view address);

}  // namespace mail
