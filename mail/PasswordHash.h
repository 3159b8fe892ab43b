// One-way password hashes in the crypt(3) format of libxcrypt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Failure.h"

namespace mail {

// crypt(3) refuses longer pass phrases; a longer password could never be checked.
constexpr std::size_t kMaxPasswordLength = 511;

// Fails, saying why, for a password that can't be stored: one a POP3 client can never send (it
// holds CR, LF or a zero byte) or that crypt(3) would cut short is refused up front.
platform::Result<void> CheckStorablePassword(std::string_view password);

// A fresh yescrypt hash ("$y$...") with a salt from the library's own entropy source. Fails when
// the password can't be stored or the library has no entropy.
platform::Result<std::string> HashPassword(const std::string& password);

// True only when hashing `password` with the settings of `hash` gives `hash` again. A hash
// that is not a valid crypt string, and a password with a problem, never match.
bool VerifyPassword(const std::string& password, const std::string& hash);

// How many hashes this process has computed (refused settings not counted), so that a test
// can see what a check cost.
std::uint64_t HashesComputed();

}  // namespace mail
