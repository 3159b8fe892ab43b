#include "mail/LoginThrottle.h"

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>

#include "mail/AsciiCase.h"

namespace mail {
namespace {

// However long a name or an address has been guessed at, a failure is answered within this
// many times the failure delay, so that a client is never left waiting without end.
constexpr int kMostDelays = 30;

std::string UserKey(std::string_view user)
{
    std::string key = "user ";
    for (const char c : user)
        key += LowerAscii(c);
    return key;
}

std::string AddressKey(std::string_view address)
{
    return "address " + PeerKey(address);
}

}  // namespace

std::string PeerKey(std::string_view address)
{
    const std::string text(address);
    in6_addr ip{};
    if (::inet_pton(AF_INET6, text.c_str(), &ip) != 1)
        return text;
    char shown[INET6_ADDRSTRLEN];
    if (IN6_IS_ADDR_V4MAPPED(&ip))
        return ::inet_ntop(AF_INET, ip.s6_addr + 12, shown, sizeof shown) ? shown : text;
    std::fill(ip.s6_addr + 8, ip.s6_addr + 16, 0);
    return ::inet_ntop(AF_INET6, &ip, shown, sizeof shown) ? std::string(shown) + "/64" : text;
}

LoginThrottle::LoginThrottle(std::chrono::milliseconds failureDelay, std::function<Clock::time_point()> now)
    : m_failureDelay(failureDelay), m_now(std::move(now))
{
}

LoginThrottle::Record* LoginThrottle::Find(const std::string& key, Clock::time_point now)
{
    const auto found = m_records.find(key);
    if (found == m_records.end())
        return nullptr;
    if (now - found->second.last >= kMemory && now >= found->second.release) {
        m_records.erase(found);
        return nullptr;
    }
    return &found->second;
}

LoginThrottle::Record& LoginThrottle::Make(const std::string& key, const std::string& other, Clock::time_point now)
{
    if (Record* record = Find(key, now))
        return *record;
    // Room for this record and the other one of the same failure, which stays.
    while (m_records.size() + 2 > kMaxRecords) {
        auto oldest = m_records.end();
        for (auto it = m_records.begin(); it != m_records.end(); ++it) {
            if (it->first != other && (oldest == m_records.end() || it->second.last < oldest->second.last))
                oldest = it;
        }
        m_records.erase(oldest);
    }
    return m_records[key];
}

std::chrono::milliseconds LoginThrottle::WaitBeforeCheck(std::string_view user, std::string_view address)
{
    const Clock::time_point now = m_now();
    const Record* byUser = Find(UserKey(user), now);
    const Record* byAddress = Find(AddressKey(address), now);
    if (byUser == nullptr && byAddress == nullptr)
        return std::chrono::milliseconds(0);
    Clock::time_point release = m_nextPaced;
    for (const Record* record : {byUser, byAddress}) {
        if (record != nullptr)
            release = std::max(release, record->release);
    }
    if (release <= now)
        return std::chrono::milliseconds(0);
    // Rounded up: a check resumed a moment early would only wait again.
    return std::chrono::ceil<std::chrono::milliseconds>(release - now);
}

LoginThrottle::Refusal LoginThrottle::RecordFailure(std::string_view user, std::string_view address)
{
    const Clock::time_point now = m_now();
    const std::string userKey = UserKey(user);
    const std::string addressKey = AddressKey(address);
    Record& byUser = Make(userKey, addressKey, now);
    Record& byAddress = Make(addressKey, userKey, now);
    int failures = 0;
    for (Record* record : {&byUser, &byAddress}) {
        ++record->failures;
        record->last = now;
        failures = std::max(failures, record->failures);
    }
    const std::chrono::milliseconds delay = m_failureDelay * std::min(failures, kMostDelays);
    for (Record* record : {&byUser, &byAddress})
        record->release = std::max(record->release, now + delay);
    // Every failure, also one checked at once, takes its place in the pace.
    m_nextPaced = std::max(m_nextPaced, now) + Pace();
    return {delay, failures >= kMaxFailures};
}

}  // namespace mail
