// The login throttle on its own clock: what guessers of every kind get out of it in a minute,
// what a user nobody guesses at waits, and how names and addresses are counted and forgotten.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "mail/LoginThrottle.h"

using mail::LoginThrottle;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

class ThrottleClock {
public:
    LoginThrottle::Clock::time_point now{};
    std::function<LoginThrottle::Clock::time_point()> Reader()
    {
        return [this] { return now; };
    }
};

// One guesser: its own connections (as many at once as it likes, over any service), the name
// and the peer address of its n-th guess, and whether it waits for the refusal or hangs up as
// soon as the check is done.
struct Guesser {
    std::function<std::string(int)> user;
    std::function<std::string(int)> address;
    bool waitsForRefusal;
};

struct Strategy {
    const char* name;
    int networks;  // the peer addresses it guesses from, an IPv6 /64 counting as one
    std::vector<Guesser> guessers;
};

std::string Numbered(const char* prefix, int n)
{
    return prefix + std::to_string(n);
}

const std::vector<Strategy> kStrategies = {
    {"one name from both families", 2,
     {{[](int) { return "sales"; }, [](int) { return "192.0.2.1"; }, true},
      {[](int) { return "sales"; }, [](int) { return "2001:db8::1"; }, true}}},
    {"one name from both families, hanging up", 2,
     {{[](int) { return "sales"; }, [](int) { return "192.0.2.1"; }, false},
      {[](int) { return "sales"; }, [](int) { return "2001:db8::1"; }, false}}},
    {"a new name each guess from both families", 2,
     {{[](int n) { return Numbered("a", n); }, [](int) { return "192.0.2.1"; }, false},
      {[](int n) { return Numbered("b", n); }, [](int) { return "2001:db8::1"; }, false}}},
    {"new IPv6 addresses in one /64 and a new name each guess", 1,
     {{[](int n) { return Numbered("c", n); }, [](int n) { return "2001:db8::" + std::to_string(n + 1); }, false}}},
    {"IPv4 plain and mapped, a new name each guess", 1,
     {{[](int n) { return Numbered("d", n); }, [](int) { return "192.0.2.1"; }, false},
      {[](int n) { return Numbered("e", n); }, [](int) { return "::ffff:192.0.2.1"; }, false}}},
    {"four IPv6 networks and a new name each guess", 4,
     {{[](int n) { return Numbered("f", n); }, [](int) { return "2001:db8:0:1::1"; }, false},
      {[](int n) { return Numbered("g", n); }, [](int) { return "2001:db8:0:2::1"; }, false},
      {[](int n) { return Numbered("h", n); }, [](int) { return "2001:db8:0:3::1"; }, true},
      {[](int n) { return Numbered("i", n); }, [](int) { return "2001:db8:0:4::1"; }, false}}},
    {"thirty connections at once on one name", 1,
     std::vector<Guesser>(30, Guesser{[](int) { return "sales"; }, [](int) { return "192.0.2.9"; }, false})},
};

TEST(LoginThrottle, NoGuesserFailsMoreOftenThanThePaceInAMinute)
{
    constexpr milliseconds kDelay = LoginThrottle::kFailureDelay;
    constexpr seconds kMinute{60};
    for (const Strategy& strategy : kStrategies) {
        ThrottleClock clock;
        LoginThrottle throttle(kDelay, clock.Reader());
        const auto start = clock.now;
        // Each guesser's next step and how many guesses it made; the earliest step goes first.
        std::vector<LoginThrottle::Clock::time_point> next(strategy.guessers.size(), start);
        std::vector<int> made(strategy.guessers.size(), 0);
        std::vector<milliseconds> failures;  // when each check failed, from the start
        for (;;) {
            std::size_t who = 0;
            for (std::size_t i = 1; i < next.size(); ++i)
                who = next[i] < next[who] ? i : who;
            if (next[who] - start >= kMinute)
                break;
            clock.now = next[who];
            const Guesser& guesser = strategy.guessers[who];
            const std::string user = guesser.user(made[who]);
            const std::string address = guesser.address(made[who]);
            const milliseconds wait = throttle.WaitBeforeCheck(user, address);
            if (wait > milliseconds(0)) {
                next[who] += wait;
                continue;
            }
            failures.push_back(std::chrono::duration_cast<milliseconds>(clock.now - start));
            ++made[who];
            const LoginThrottle::Refusal refusal = throttle.RecordFailure(user, address);
            next[who] += guesser.waitsForRefusal ? refusal.delay : milliseconds(1);
        }
        // In every stretch from the start: a guess per pace, besides the one check at once that
        // each fresh peer gets.
        for (milliseconds stretch{1'000}; stretch <= kMinute; stretch += seconds(1)) {
            const auto within = std::count_if(failures.begin(), failures.end(), [&](milliseconds t) { return t < stretch; });
            EXPECT_LE(within, stretch / (2 * kDelay) + strategy.networks) << strategy.name << ", first " << stretch.count() << " ms";
        }
    }
}

TEST(LoginThrottle, OnlyTheGuessedNameAndTheGuessingPeerWait)
{
    ThrottleClock clock;
    LoginThrottle throttle(LoginThrottle::kFailureDelay, clock.Reader());
    for (int i = 0; i < 5; ++i) {
        clock.now += throttle.WaitBeforeCheck("sales", "192.0.2.1");
        throttle.RecordFailure("sales", "192.0.2.1");
    }
    struct Case {
        const char* user;
        const char* address;
        bool waits;
    };
    const Case cases[] = {
        {"boss", "198.51.100.7", false},
        {"boss", "2001:db8:1::7", false},
        {"SALES", "198.51.100.7", true},       // a name matches in any letter case
        {"boss", "192.0.2.1", true},
        {"boss", "::ffff:192.0.2.1", true},    // the same IPv4 peer through a dual-stack socket
    };
    for (const Case& c : cases)
        EXPECT_EQ(throttle.WaitBeforeCheck(c.user, c.address) > milliseconds(0), c.waits) << c.user << " " << c.address;

    // The refusals grow with each failure and end the conversation from the limit on.
    LoginThrottle fresh(milliseconds(100), clock.Reader());
    const std::vector<std::pair<milliseconds, bool>> refusals = {
        {milliseconds(100), false}, {milliseconds(200), false}, {milliseconds(300), true}, {milliseconds(400), true}};
    for (const auto& [delay, ends] : refusals) {
        clock.now += fresh.WaitBeforeCheck("ob", "192.0.2.2");
        const LoginThrottle::Refusal refusal = fresh.RecordFailure("ob", "192.0.2.2");
        EXPECT_EQ(refusal.delay, delay);
        EXPECT_EQ(refusal.endConversation, ends);
    }
    // Forgotten after a quiet spell: the next failure counts as the first.
    clock.now += LoginThrottle::kMemory;
    EXPECT_EQ(fresh.WaitBeforeCheck("ob", "192.0.2.2"), milliseconds(0));
    EXPECT_EQ(fresh.RecordFailure("ob", "192.0.2.2").delay, milliseconds(100));
}

TEST(LoginThrottle, PeersAreCountedByTheirAddressOrTheirIPv6Network)
{
    const std::pair<const char*, const char*> cases[] = {
        {"192.0.2.1", "192.0.2.1"},
        {"::ffff:192.0.2.1", "192.0.2.1"},
        {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
        {"2001:db8:1:2::ffff", "2001:db8:1:2::/64"},
        {"::1", "::/64"},
        {"", ""},
    };
    for (const auto& [address, key] : cases)
        EXPECT_EQ(mail::PeerKey(address), key) << address;
}

TEST(LoginThrottle, AFloodOfNamesKeepsTheGuessingPeerRemembered)
{
    ThrottleClock clock;
    LoginThrottle throttle(milliseconds(1), clock.Reader());
    // More names than are remembered, all from one peer: the oldest names make room, the peer
    // (failing with each of them) stays.
    for (std::size_t i = 0; i < LoginThrottle::kMaxRecords + 10; ++i) {
        clock.now += throttle.WaitBeforeCheck("n" + std::to_string(i), "192.0.2.3");
        throttle.RecordFailure("n" + std::to_string(i), "192.0.2.3");
    }
    EXPECT_GT(throttle.WaitBeforeCheck("someone", "192.0.2.3"), milliseconds(0));
}

}  // namespace
