#include "mail/Base64.h"

#include <openssl/evp.h>

namespace mail {

std::optional<std::string> DecodeBase64(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    const std::size_t body = text.find_first_of('=');
    const std::size_t padding = body == std::string_view::npos ? 0 : text.size() - body;
    if (padding > 2 || (padding > 0 && text.find_first_not_of('=', body) != std::string_view::npos))
        return std::nullopt;
    std::string bytes(text.size() / 4 * 3, '\0');
    // The decoder takes padding as zero bits and counts them in its length.
    const int length = ::EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                         reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (length < 0)
        return std::nullopt;
    // It also skips blanks, which are no part of base64 here.
    if (text.find_first_of(" \t\r\n") != std::string_view::npos)
        return std::nullopt;
    bytes.resize(static_cast<std::size_t>(length) - padding);
    return bytes;
}

}  // namespace mail
