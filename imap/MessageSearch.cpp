/*
 * Answers content tests on an already parsed message from its decoded text instead of the file's
 * raw bytes. Header tests run a callback over the parsed fields; body tests pull the text parts
 * through GMime's stream filters in blocks and feed them to a search that remembers just enough
 * between blocks. In both walks a callback returning true ends the work, so whatever follows the
 * first match stays unread.
 */
#include "imap/MessageSearch.h"

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "imap/FileBytes.h"
#include "imap/GObjectPtr.h"
#include "mail/AsciiCase.h"

namespace imap {

namespace {

bool ContainsIgnoringCase(std::string_view haystack, std::string_view needle)
{
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(), [](char a, char b) {
               return mail::LowerAscii(a) == mail::LowerAscii(b);
           }) != haystack.end();
}

// Finds `needle` in text that arrives block by block, keeping only what a match across two
// blocks needs.
class StreamSearch {
public:
    // Only a view is kept, so the needle's characters must outlive the search.
    explicit StreamSearch(std::string_view needle) : m_needle(needle) {}
    bool Feed(std::string_view block)
    {
        m_window += block;
        if (ContainsIgnoringCase(m_window, m_needle))
            return true;
        // An unfinished match can have at most all but its last byte here, so that many bytes
        // stay: for "hello" 4, and a block ending in "hel" still joins a next one starting with
        // "lo". The empty case is split off because the unsigned 0 - 1 would wrap.
        const std::size_t keep = m_needle.empty() ? 0 : m_needle.size() - 1;
        if (m_window.size() > keep)
            m_window.erase(0, m_window.size() - keep);
        return false;
    }

private:
    std::string_view m_needle;
    std::string m_window;
};

// The decoded text of every text part, block by block; `sink` returns true to stop.
bool ForEachTextBlock(const PartLayout& part, const std::function<bool(std::string_view)>& sink)
{
    if (part.kind == PartLayout::Kind::Multipart) {
        return std::any_of(part.children.begin(), part.children.end(),
                           [&](const PartLayout& child) { return ForEachTextBlock(child, sink); });
    }
    // Only the embedded message's body is walked; its header fields do not reach the sink.
    if (part.kind == PartLayout::Kind::Rfc822)
        return ForEachTextBlock(*part.message->body, sink);
    if (!part.object || !GMIME_IS_PART(part.object))
        return false;
    GMimeContentType* type = g_mime_object_get_content_type(part.object);
    if (!g_mime_content_type_is_type(type, "text", "*"))
        return false;
    GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part.object));
    if (!content)
        return false;
    GMimeStream* raw = g_mime_data_wrapper_get_stream(content);
    // The stream belongs to the parse, and an earlier search may have left it at its end; without
    // the rewind this one would find no text.
    g_mime_stream_reset(raw);
    GPtr<GMimeStream> filtered(g_mime_stream_filter_new(raw));
    const GMimeContentEncoding encoding = g_mime_data_wrapper_get_encoding(content);
    if (encoding == GMIME_CONTENT_ENCODING_BASE64 || encoding == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE ||
        encoding == GMIME_CONTENT_ENCODING_UUENCODE) {
        // The transfer encoding has to come off first: filters run in the order they are added,
        // and the charset describes the decoded bytes.
        GPtr<GMimeFilter> decoder(g_mime_filter_basic_new(encoding, FALSE));
        g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered.get()), decoder.get());
    }
    const char* charset = g_mime_content_type_get_parameter(type, "charset");
    if (charset && g_ascii_strcasecmp(charset, "utf-8") != 0 && g_ascii_strcasecmp(charset, "us-ascii") != 0) {
        // A charset that cannot be converted gives null, and the text is then searched in its own
        // bytes.
        if (GMimeFilter* converter = g_mime_filter_charset_new(charset, "utf-8")) {
            GPtr<GMimeFilter> held(converter);
            g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered.get()), converter);
        }
    }
    std::array<char, kFileBlock> block;
    for (;;) {
        const ssize_t n = g_mime_stream_read(filtered.get(), block.data(), block.size());
        if (n <= 0)
            return false;
        if (sink(std::string_view(block.data(), static_cast<std::size_t>(n))))
            return true;
    }
}

// Every field of a message's header, decoded: the message's own and the Content- ones GMime
// gave its body part; `test` returns true to stop.
bool AnyHeader(const MessageLayout& message, const std::function<bool(const char* name, const char* value)>& test)
{
    std::vector<gint64> seen;
    for (GMimeObject* object : {GMIME_OBJECT(message.object), g_mime_message_get_mime_part(message.object)}) {
        GMimeHeaderList* headers = object ? g_mime_object_get_header_list(object) : nullptr;
        const int count = headers ? g_mime_header_list_get_count(headers) : 0;
        for (int i = 0; i < count; ++i) {
            GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
            // The offset tells fields apart: one listed by both objects is tested once, while two
            // Received fields at different offsets are both tested.
            if (std::find(seen.begin(), seen.end(), g_mime_header_get_offset(header)) != seen.end())
                continue;
            seen.push_back(g_mime_header_get_offset(header));
            const char* value = g_mime_header_get_value(header);
            if (test(g_mime_header_get_name(header), value ? value : ""))
                return true;
        }
    }
    return false;
}

}  // namespace

bool HeaderContains(const MessageLayout& top, std::string_view field, std::string_view needle)
{
    // The field must be the whole name, while the needle may lie anywhere in the value.
    return AnyHeader(top, [&](const char* name, const char* value) {
        return mail::EqualsIgnoringAsciiCase(name, field) && ContainsIgnoringCase(value, needle);
    });
}

bool BodyContains(const MessageLayout& top, std::string_view needle)
{
    StreamSearch search(needle);
    return ForEachTextBlock(*top.body, [&](std::string_view block) { return search.Feed(block); });
}

bool TextContains(const MessageLayout& top, std::string_view needle)
{
    const bool inHeader = AnyHeader(top, [&](const char* name, const char* value) {
        return ContainsIgnoringCase(name, needle) || ContainsIgnoringCase(value, needle);
    });
    // The body is decoded only when no header field matched.
    return inHeader || BodyContains(top, needle);
}

std::chrono::year_month_day SentDate(const MessageLayout& top)
{
    GDateTime* date = g_mime_message_get_date(top.object);
    // Without a date the message counts as sent on 1 January 1970.
    if (!date)
        return std::chrono::year_month_day(std::chrono::year(1970), std::chrono::January, std::chrono::day(1));
    int year = 0, month = 0, day = 0;
    // The day is read in the date's own time zone: 1 March 23:30 -0500 stays 1 March, although UTC
    // is already at 2 March.
    g_date_time_get_ymd(date, &year, &month, &day);
    return std::chrono::year_month_day(std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                       std::chrono::day(static_cast<unsigned>(day)));
}

}  // namespace imap
