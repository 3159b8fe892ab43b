// The password file reader on fuzzer text: rewriting loses nothing a person put there, every
// entry is a plain user with a hash, and setting or removing one user leaves the others alone.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/support/FuzzCheck.h"
#include "mail/AsciiCase.h"
#include "mail/PasswordFile.h"
#include "mail/PlainName.h"

namespace {

// It has no colon and no line feed, so an entry that carries it stays on one line of the file.
constexpr std::string_view kNewHash = "$y$j9T$0123456789abcdef$ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdef";

// The result has one element per user in the order of `users`, so index i of both belongs
// together. A user without an entry gives "(none)", so a lost entry shows up as a difference.
std::vector<std::string> Hashes(const mail::PasswordFile& file, const std::vector<std::string>& users)
{
    std::vector<std::string> hashes;
    for (const std::string& user : users) {
        const std::string* hash = file.FindHash(user);
        hashes.push_back(hash != nullptr ? *hash : "(none)");
    }
    return hashes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    mail::PasswordFile file;
    file.Parse(text);

    std::string kept(text);
    // Text that lacks a final line feed gains one when it is written: "a:b" becomes "a:b\n", while
    // empty text stays empty.
    if (!kept.empty() && kept.back() != '\n')
        kept += '\n';
    FUZZ_CHECK(file.Serialize() == kept, "rewriting keeps every line as it was");

    const std::vector<std::string> users = file.Users();
    for (const std::string& user : users) {
        FUZZ_CHECK(mail::IsPlainName(user) && user.find(':') == std::string::npos, "a user is a plain name");
        const std::string* hash = file.FindHash(user);
        FUZZ_CHECK(hash != nullptr && !hash->empty() && hash->find('\n') == std::string::npos,
                   "every user has a one-line hash");
    }
    // Taken before any edit, as what the other users are compared with after the set and again
    // after the removal.
    const std::vector<std::string> hashes = Hashes(file, users);

    // Replacing the first user's entry, or adding one, changes that user's hash only.
    const std::string changed = users.empty() ? std::string("newcomer") : users.front();
    // The edit is made on a copy and then goes through text once more, so the checks below see
    // what a written file gives back, not what `edited` holds in memory.
    mail::PasswordFile edited;
    edited.Parse(file.Serialize());
    edited.Set(changed, kNewHash);
    mail::PasswordFile reread;
    reread.Parse(edited.Serialize());
    FUZZ_CHECK(reread.FindHash(changed) != nullptr && *reread.FindHash(changed) == kNewHash, "a set hash is read back");
    for (std::size_t i = 0; i < users.size(); ++i) {
        // Names that differ from `changed` only in case are left out, because the change may reach
        // them too. With users "Bob", "bob" and "eve", "Bob" is set and only "eve" is compared.
        if (!mail::EqualsIgnoringAsciiCase(users[i], changed))
            FUZZ_CHECK(Hashes(reread, {users[i]}).front() == hashes[i], "setting one user leaves the others alone");
    }

    // The removal is checked on `reread` in memory, without another round through text.
    FUZZ_CHECK(reread.Remove(changed), "a user that was set can be removed");
    FUZZ_CHECK(reread.FindHash(changed) == nullptr, "a removed user has no hash");
    for (std::size_t i = 0; i < users.size(); ++i) {
        if (!mail::EqualsIgnoringAsciiCase(users[i], changed))
            FUZZ_CHECK(Hashes(reread, {users[i]}).front() == hashes[i], "removing one user leaves the others alone");
    }
    return 0;
}
