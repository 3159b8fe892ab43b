// Whether bytes are UTF-8 text, for the names a sender declares as UTF-8.
#pragma once

#include <string_view>

namespace mail {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF) and hold no zero byte. The empty text is UTF-8.
bool IsUtf8(std::string_view text);

}  // namespace mail
