// Our texts are bytes; Qt shows Unicode. A valid UTF-8 sequence shows as its character, every
// byte outside one as the Latin-1 character of that value, so no byte is ever lost or merged.
#pragma once

#include <string_view>

#include <QString>

namespace shell {

QString DecodeBytes(std::string_view bytes);

}  // namespace shell
