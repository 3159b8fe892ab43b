#include "mail/SpoolNumbers.h"

#include "mail/MailStore.h"
#include "platform/DirectoryListing.h"

namespace mail {

namespace {

constexpr std::uint32_t kLastNumber = 0xFFFF;

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;  // spool names use upper-case digits only; "smp1f3a" is another file's stem
}

}  // namespace

std::uint16_t SpoolNumbers::StemNumber(std::string_view fileName)
{
    constexpr std::string_view kPrefix = "SMP";
    if (!fileName.starts_with(kPrefix))
        return 0;
    const std::string_view rest = fileName.substr(kPrefix.size());
    const std::string_view digits = rest.substr(0, rest.find('.'));
    if (digits.empty() || digits.size() > 4 || digits.front() == '0')
        return 0;
    std::uint32_t number = 0;
    for (const char c : digits) {
        const int value = HexDigitValue(c);
        if (value < 0)
            return 0;
        number = number * 16 + static_cast<std::uint32_t>(value);
    }
    return static_cast<std::uint16_t>(number);
}

void SpoolNumbers::ReadDirectories()
{
    m_used.reset();
    for (const char* directory : {kMailDir, kHistoryDir}) {
        // A directory that cannot be read holds no stems; spool naming then fails on its own
        // when `Mail` is the one missing.
        if (const auto entries = platform::ReadDirectory(directory))
            for (const platform::DirEntry& entry : *entries)
                m_used.set(StemNumber(entry.name));
    }
    m_used.reset(0);
    m_read = true;
    m_freshLeft = m_used.count() < kLastNumber;
}

SpoolNumbers::Choice SpoolNumbers::Take()
{
    if (!m_read)
        ReadDirectories();
    // At most two rounds: the rest of this one, and one more after reading the directories
    // again (archived stems stay, but messages deleted without an archive free theirs).
    for (int round = 0; round < 2; ++round) {
        while (m_freshLeft && m_cursor < kLastNumber) {
            ++m_cursor;
            if (!m_used.test(m_cursor)) {
                m_used.set(m_cursor);
                return {static_cast<std::uint16_t>(m_cursor), true};
            }
        }
        if (m_cursor >= kLastNumber) {
            m_cursor = 0;
            ReadDirectories();
        }
        if (!m_freshLeft)
            break;
    }
    // No fresh stem is left: hand out every number in turn; the caller finds one whose names
    // are free.
    m_cursor = m_cursor >= kLastNumber ? 1 : m_cursor + 1;
    return {static_cast<std::uint16_t>(m_cursor), false};
}

void SpoolNumbers::Reset()
{
    m_used.reset();
    m_cursor = 0;
    m_read = false;
    m_freshLeft = true;
}

}  // namespace mail
