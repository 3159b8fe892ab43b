#include "mail/Utf8Text.h"

#include <glib.h>

namespace mail {

bool IsUtf8(std::string_view text)
{
    return text.empty() || g_utf8_validate_len(text.data(), text.size(), nullptr) != FALSE;
}

}  // namespace mail
