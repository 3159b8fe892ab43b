/*
 * Builds an ENVELOPE list, whose ten fields a client tells apart by position alone, so their order
 * must stay and a missing one still gets its NIL. Text fields are written as their raw values,
 * while address fields are parsed from the raw value and formatted again.
 */
#include "imap/FetchEnvelope.h"

#include "imap/EnvelopeAddress.h"
#include "imap/ImapString.h"
#include "imap/RawHeaderValue.h"

namespace imap {

namespace {

void AppendAddressField(std::string& out, GMimeHeaderList* headers, const char* name)
{
    const std::optional<std::string> value = RawValue(headers, name);
    out += value ? FormatAddressList(ReadAddressList(*value)) : "NIL";
}

}  // namespace

std::string RenderEnvelope(GMimeMessage* message)
{
    GMimeHeaderList* headers = HeadersOf(GMIME_OBJECT(message));
    std::string out = "(";
    const auto nstring = [&](const char* name) {
        const std::optional<std::string> value = RawValue(headers, name);
        AppendNString(out, value ? std::optional<std::string_view>(*value) : std::nullopt);
        out += ' ';
    };
    nstring("Date");
    nstring("Subject");
    AppendAddressField(out, headers, "From");
    out += ' ';
    // Sender and Reply-To default to From.
    for (const char* name : {"Sender", "Reply-To"}) {
        // Only an absent field falls back to From; one that is present is used whatever addresses
        // it holds.
        const bool present = RawValue(headers, name).has_value();
        AppendAddressField(out, headers, present ? name : "From");
        out += ' ';
    }
    for (const char* name : {"To", "Cc", "Bcc"}) {
        AppendAddressField(out, headers, name);
        out += ' ';
    }
    nstring("In-Reply-To");
    // Not through nstring, which would leave a blank before the closing parenthesis.
    const std::optional<std::string> id = RawValue(headers, "Message-ID");
    AppendNString(out, id ? std::optional<std::string_view>(*id) : std::nullopt);
    out += ')';
    return out;
}

}  // namespace imap
