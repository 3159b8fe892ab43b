/*
 * Turns raw header values into trimmed display text with GMime, which the first call of either
 * function initialises. SenderName reads the value as an address list and falls back to
 * DecodeHeaderText where that yields no display name.
 */
#include "mail/HeaderText.h"

#include <memory>
#include <mutex>

#include <gmime/gmime.h>

namespace mail {
namespace {

void InitGMime()
{
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

struct GFree {
    void operator()(char* text) const { g_free(text); }
};
struct GObjectUnref {
    void operator()(void* object) const { g_object_unref(object); }
};

// Returns a copy, so the result outlives the C string it came from; null or nothing but blanks
// gives an empty string.
std::string Trimmed(const char* text)
{
    std::string_view view = text != nullptr ? text : "";
    const auto first = view.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return std::string(view.substr(first, view.find_last_not_of(" \t") - first + 1));
}

}  // namespace

std::string DecodeHeaderText(std::string_view raw)
{
    InitGMime();
    // A view need not end in a null byte, which the C function relies on.
    const std::string terminated(raw);
    const std::unique_ptr<char, GFree> decoded(g_mime_utils_header_decode_text(nullptr, terminated.c_str()));
    return Trimmed(decoded.get());
}

std::string SenderName(std::string_view rawFrom)
{
    InitGMime();
    const std::string terminated(rawFrom);
    const std::unique_ptr<InternetAddressList, GObjectUnref> list(internet_address_list_parse(nullptr, terminated.c_str()));
    if (list == nullptr || internet_address_list_length(list.get()) == 0)
        return DecodeHeaderText(rawFrom);
    // Borrowed from the list, which keeps ownership, so it is not unreferenced here.
    InternetAddress* first = internet_address_list_get_address(list.get(), 0);
    std::string name = Trimmed(internet_address_get_name(first));
    if (!name.empty())
        return name;
    if (INTERNET_ADDRESS_IS_MAILBOX(first))
        // A bare encoded word parses as an address: decoding leaves a real address as it is.
        return DecodeHeaderText(Trimmed(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(first))));
    // Reached when the first entry has no name and is no mailbox, such as an unnamed group.
    return DecodeHeaderText(rawFrom);
}

}  // namespace mail
