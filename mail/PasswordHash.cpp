#include "mail/PasswordHash.h"

#include <cerrno>
#include <crypt.h>
#include <cstring>
#include <memory>

namespace mail {
namespace {

static_assert(kMaxPasswordLength == CRYPT_MAX_PASSPHRASE_SIZE - 1);

std::uint64_t g_hashesComputed = 0;

// The work area holds a copy of the pass phrase; wipe it before it is freed.
struct CryptArea {
    CryptArea() : data(std::make_unique<crypt_data>()) {}
    ~CryptArea() { explicit_bzero(data.get(), sizeof(crypt_data)); }
    CryptArea(const CryptArea&) = delete;
    CryptArea& operator=(const CryptArea&) = delete;
    std::unique_ptr<crypt_data> data;
};

// crypt_rn reports failure by a null result and, depending on the version, by a "*" string
// in the output area; both mean no usable hash.
const char* Crypt(const std::string& password, const char* setting, CryptArea& area)
{
    const char* result = crypt_rn(password.c_str(), setting, area.data.get(), sizeof(crypt_data));
    if (result == nullptr || result[0] == '*')
        return nullptr;
    ++g_hashesComputed;
    return result;
}

// Runs over the whole length whatever the contents, so the time taken says nothing about
// how much of a guess was right.
bool EqualInConstantTime(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

}  // namespace

platform::Result<void> CheckStorablePassword(std::string_view password)
{
    if (password.empty())
        return platform::Failure{"the password is empty"};
    if (password.size() > kMaxPasswordLength)
        return platform::Failure{"the password is longer than 511 bytes"};
    if (password.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        return platform::Failure{"the password holds a line break or a zero byte"};
    return {};
}

platform::Result<std::string> HashPassword(const std::string& password)
{
    if (platform::Result<void> storable = CheckStorablePassword(password); !storable)
        return storable.Error();
    const auto cannotHash = [] { return platform::Failure{std::string("cannot hash the password: ") + std::strerror(errno)}; };
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    // No entropy given: the library draws the salt from the system's random source.
    if (crypt_gensalt_rn("$y$", 0, nullptr, 0, setting, sizeof setting) == nullptr)
        return cannotHash();
    CryptArea area;
    const char* hash = Crypt(password, setting, area);
    if (hash == nullptr)
        return cannotHash();
    return std::string(hash);
}

bool VerifyPassword(const std::string& password, const std::string& hash)
{
    if (!CheckStorablePassword(password) || hash.empty() || hash[0] == '*')
        return false;
    CryptArea area;
    const char* computed = Crypt(password, hash.c_str(), area);
    return computed != nullptr && EqualInConstantTime(computed, hash);
}

std::uint64_t HashesComputed()
{
    return g_hashesComputed;
}

}  // namespace mail
