#include "imap/UidList.h"

#include <charconv>

#include "platform/PrivateFile.h"

namespace imap {

namespace {

constexpr std::string_view kMagic = "IMAPUIDS 1 ";
// Far above any list of 60,000 messages with long names; a bigger file is not ours.
constexpr std::size_t kMaxListFile = 256u << 20;

// The next space-separated field of `rest`, as a number in `base`.
template <class T>
bool TakeNumber(std::string_view& rest, T& value, int base = 10)
{
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value, base);
    if (ec != std::errc() || end == rest.data())
        return false;
    rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
    if (!rest.empty()) {
        if (rest.front() != ' ')
            return false;
        rest.remove_prefix(1);
    }
    return true;
}

platform::Failure Damaged(const std::string& path)
{
    return platform::Failure{path + " is not a UID list"};
}

}  // namespace

platform::Result<UidList> UidList::Load(const std::string& path)
{
    platform::Result<platform::FileContents> read = platform::ReadSmallFile(path, kMaxListFile);
    if (!read)
        return read.Error();
    std::string_view text = read->text;
    UidList list;
    bool header = true;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos)
            return Damaged(path);  // cut short: the rename makes this impossible for our own writes
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        if (header) {
            if (!line.starts_with(kMagic))
                return Damaged(path);
            line.remove_prefix(kMagic.size());
            if (!TakeNumber(line, list.validity) || !TakeNumber(line, list.nextUid) ||
                !TakeNumber(line, list.recentFloor) || !line.empty() || list.validity == 0 || list.nextUid == 0)
                return Damaged(path);
            header = false;
        } else if (line.starts_with("K ")) {
            if (list.keywords.size() >= kMaxKeywords)
                return Damaged(path);
            list.keywords.emplace_back(line.substr(2));
        } else {
            UidEntry entry;
            unsigned flags = 0;
            if (!TakeNumber(line, entry.uid) || !TakeNumber(line, flags, 16) || !TakeNumber(line, entry.keywords, 16) ||
                line.empty() || entry.uid == 0 || entry.uid >= list.nextUid ||
                (!list.entries.empty() && entry.uid <= list.entries.back().uid))
                return Damaged(path);
            entry.flags = static_cast<std::uint8_t>(flags & 0x1F);
            entry.name = std::string(line);
            list.entries.push_back(std::move(entry));
        }
    }
    if (header)
        return Damaged(path);
    return list;
}

platform::Result<void> UidList::Save(const std::string& path) const
{
    std::string text;
    text.reserve(64 + entries.size() * 32);
    text += kMagic;
    text += std::to_string(validity) + " " + std::to_string(nextUid) + " " + std::to_string(recentFloor) + "\n";
    for (const std::string& keyword : keywords)
        text += "K " + keyword + "\n";
    char number[24];
    for (const UidEntry& entry : entries) {
        text += std::to_string(entry.uid);
        text += ' ';
        text.append(number, std::to_chars(number, number + sizeof number, unsigned(entry.flags), 16).ptr);
        text += ' ';
        text.append(number, std::to_chars(number, number + sizeof number, entry.keywords, 16).ptr);
        text += ' ';
        text += entry.name;
        text += '\n';
    }
    return platform::WritePrivateFile(path, text);
}

}  // namespace imap
