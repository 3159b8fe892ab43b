// The listing rule over a `Mail` of fuzzer-chosen names: a user gets exactly the files that the
// rule gives, oldest first, never a directory, each with its size.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "fuzz/support/FuzzCheck.h"
#include "fuzz/support/ScratchTree.h"
#include "mail/MailStore.h"

namespace {

struct World {
    World() { fuzzsupport::MakeDirectory(mail::kMailDir); }
    fuzzsupport::ScratchTree tree;
    mail::MailStore store;
};

bool IsEntryName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.size() <= 255 &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameIgnoringCase(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) { return Lower(x) == Lower(y); });
}

// A spool file's name: "SMP", one to four upper-case hex digits without a leading zero, ".TMP".
bool IsSpoolFileName(std::string_view name)
{
    if (!name.starts_with("SMP") || !name.ends_with(".TMP"))
        return false;
    const std::string_view digits = name.substr(3, name.size() - 7);
    return !digits.empty() && digits.size() <= 4 && digits.front() != '0' &&
           std::ranges::all_of(digits, [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

// The rule as the store documents it: a spool file is nobody's message.
bool IsListedFor(std::string_view name, std::string_view user)
{
    if (IsSpoolFileName(name))
        return false;
    if (SameIgnoringCase(user, "PostMaster"))
        return true;
    if (user.empty())
        return name.find('.') == std::string_view::npos;
    return name.size() > user.size() && name[name.size() - user.size() - 1] == '.' &&
           SameIgnoringCase(name.substr(name.size() - user.size()), user);
}

}  // namespace

// Input: the user on the first line, then one entry name per line; a name that ends in "/" is
// made a directory.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static World world;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string_view user = input.substr(0, input.find('\n'));
    input.remove_prefix(std::min(input.size(), user.size() + 1));

    std::vector<std::string> expected;  // oldest first: each file is a second older than the next
    std::time_t when = 1'000'000'000;
    for (int count = 0; !input.empty() && count < 64; ++count) {
        std::string_view name = input.substr(0, input.find('\n'));
        input.remove_prefix(std::min(input.size(), name.size() + 1));
        const bool directory = name.ends_with('/');
        if (directory)
            name.remove_suffix(1);
        const std::string path = mail::MailStore::MessagePath(name);
        struct stat info {};
        if (!IsEntryName(name) || ::lstat(path.c_str(), &info) == 0)
            continue;
        if (directory) {
            fuzzsupport::MakeDirectory(path);
            continue;
        }
        fuzzsupport::WriteWholeFile(path, std::string(name));
        const timespec times[2] = {{when, 0}, {when, 0}};
        FUZZ_CHECK(::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0, "a file time can be set");
        ++when;
        if (IsListedFor(name, user))
            expected.emplace_back(name);
    }

    const platform::Result<std::vector<std::string>> listed = world.store.ListMessages(user);
    FUZZ_CHECK(listed, "the listing reads Mail");
    FUZZ_CHECK(*listed == expected, "a user gets the files of the listing rule, oldest first");
    for (const std::string& name : *listed) {
        const platform::Result<std::uint64_t> size = world.store.MessageSize(name);
        FUZZ_CHECK(size && *size == name.size(), "a listed message has its size");
    }

    world.tree.Empty(mail::kMailDir);
    return 0;
}
