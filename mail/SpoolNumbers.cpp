#include "mail/SpoolNumbers.h"

#include "mail/MailStore.h"
#include "mail/StoreFailure.h"
#include "platform/DirectoryListing.h"

namespace mail {

namespace {

constexpr std::uint32_t kLastNumber = 0xFFFF;
// A search that finds no number counts as this many handed out, so that with every name taken
// the directories are read again after 64 refused messages: files removed by hand are seen
// then, and a flood of refused messages costs a read of the store only now and then.
constexpr std::uint32_t kRefusedSearchWeight = kLastNumber / 64 + 1;
constexpr std::string_view kPrefix = "SMP";

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;  // spool names use upper-case digits only; "smp1f3a" is another file's stem
}

// The number after `number`, from the last back to the first.
std::uint32_t NextNumber(std::uint32_t number)
{
    return number >= kLastNumber ? 1 : number + 1;
}

}  // namespace

std::uint16_t SpoolNumbers::StemNumber(std::string_view fileName)
{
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

std::string_view SpoolNumbers::Ending(std::string_view fileName)
{
    const std::size_t dot = fileName.find('.');
    return dot == std::string_view::npos ? std::string_view() : fileName.substr(dot);
}

platform::Result<void> SpoolNumbers::ReadDirectories()
{
    m_used.reset();
    m_mailNames.clear();
    for (const char* directory : {kMailDir, kHistoryDir}) {
        const auto entries = platform::ReadDirectory(directory);
        // A missing directory holds no stems; spool naming then fails on its own when `Mail`
        // is the one missing.
        if (entries.FailedAs(platform::Failure::Kind::Missing))
            continue;
        if (!entries)
            return StoreFailure("read", directory, entries.Error());
        for (const platform::DirEntry& entry : *entries) {
            const std::uint16_t number = StemNumber(entry.name);
            m_used.set(number);
            if (number != 0 && std::string_view(directory) == kMailDir)
                m_mailNames[std::string(Ending(entry.name))].insert(number);
        }
    }
    m_used.reset(0);
    m_read = true;
    m_nTaken = 0;
    m_freshLeft = m_used.count() < kLastNumber;
    return {};
}

platform::Result<std::uint16_t> SpoolNumbers::Take(const std::vector<std::string>& endings)
{
    // Every number handed out has been used for a name or a try since: after a full round the
    // directories are read again (archived stems stay, but messages deleted without an archive
    // and files removed by hand free theirs).
    if (!m_read || m_nTaken >= kLastNumber) {
        if (const platform::Result<void> read = ReadDirectories(); !read)
            return read.Error();  // tried again at the next call
    }
    if (m_freshLeft) {
        for (std::uint32_t n = NextNumber(m_cursor), left = kLastNumber; left > 0; n = NextNumber(n), --left) {
            if (!m_used.test(n)) {
                m_used.set(n);
                m_cursor = n;
                ++m_nTaken;
                return static_cast<std::uint16_t>(n);
            }
        }
        m_freshLeft = false;
    }
    std::vector<const std::unordered_set<std::uint16_t>*> taken;
    for (const std::string& ending : endings)
        if (const auto found = m_mailNames.find(ending); found != m_mailNames.end())
            taken.push_back(&found->second);
    for (std::uint32_t n = NextNumber(m_cursor), left = kLastNumber; left > 0; n = NextNumber(n), --left) {
        if (NamesAreFree(static_cast<std::uint16_t>(n), taken)) {
            m_cursor = n;
            ++m_nTaken;
            return static_cast<std::uint16_t>(n);
        }
    }
    m_nTaken += kRefusedSearchWeight;
    return NoneFree();
}

platform::Failure SpoolNumbers::NoneFree()
{
    return platform::Failure{"every spool number in Mail leads to a name that is taken", platform::Failure::Kind::Exists};
}

bool SpoolNumbers::NamesAreFree(std::uint16_t number, const std::vector<const std::unordered_set<std::uint16_t>*>& taken) const
{
    for (const std::unordered_set<std::uint16_t>* numbers : taken)
        if (numbers->contains(number))
            return false;
    return true;
}

void SpoolNumbers::AddName(std::uint16_t number, std::string_view ending)
{
    m_used.set(number);
    m_mailNames[std::string(ending)].insert(number);
}

void SpoolNumbers::RemoveName(std::uint16_t number, std::string_view ending)
{
    if (const auto found = m_mailNames.find(std::string(ending)); found != m_mailNames.end())
        found->second.erase(number);
}

void SpoolNumbers::Reset()
{
    m_used.reset();
    m_mailNames.clear();
    m_cursor = 0;
    m_nTaken = 0;
    m_read = false;
    m_freshLeft = true;
}

}  // namespace mail
