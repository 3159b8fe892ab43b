#include "imap/MessageLayout.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

#include "imap/FileBytes.h"
#include "imap/RawHeaderValue.h"

namespace imap {

namespace {

std::vector<HeaderField> FieldsOf(GMimeHeaderList* list)
{
    std::vector<HeaderField> fields;
    const int count = list ? g_mime_header_list_get_count(list) : 0;
    for (int i = 0; i < count; ++i) {
        GMimeHeader* header = g_mime_header_list_get_header_at(list, i);
        const gint64 offset = g_mime_header_get_offset(header);
        const char* rawName = g_mime_header_get_raw_name(header);
        const char* rawValue = g_mime_header_get_raw_value(header);
        if (offset < 0 || !rawName || !rawValue)
            continue;
        // The raw value holds everything after the colon, its folds and its line end included.
        fields.push_back({g_mime_header_get_name(header), static_cast<std::uint64_t>(offset),
                          std::strlen(rawName) + 1 + std::strlen(rawValue)});
    }
    std::sort(fields.begin(), fields.end(), [](const HeaderField& a, const HeaderField& b) { return a.offset < b.offset; });
    return fields;
}

// Lays out a message and its parts from the bytes of the file around what GMime found. The reads
// are many and deep in the walk over the parts: the first that fails is kept, every read after
// it finds nothing, and the layout made with it is not handed out.
struct LayoutReader {
    int fd = -1;
    mutable std::optional<platform::Failure> failure;

    std::string ReadAt(std::uint64_t offset, std::size_t count) const
    {
        if (failure)
            return {};
        platform::Result<std::string> bytes = imap::ReadAt(fd, offset, count);
        if (bytes)
            return *std::move(bytes);
        failure = bytes.Error();
        return {};
    }

    // Where the body starts after a header block: past its last field and the empty line.
    std::uint64_t HeaderEnd(const std::vector<HeaderField>& fields, std::uint64_t start) const
    {
        std::uint64_t end = start;
        for (const HeaderField& field : fields)
            end = std::max(end, field.offset + field.length);
        const std::string next = ReadAt(end, 2);
        if (next == "\r\n")
            return end + 2;
        if (!next.empty() && next[0] == '\n')
            return end + 1;
        return end;
    }

    // Where a part that ends at a delimiter of one of `boundaries` ends: before the line end that
    // comes before the first such delimiter line at or after `from`; `limit` when there is none.
    std::uint64_t DelimiterBefore(std::uint64_t from, std::uint64_t limit, const std::vector<std::string>& boundaries) const
    {
        std::size_t longest = 0;
        for (const std::string& boundary : boundaries)
            longest = std::max(longest, boundary.size() + 2);
        const auto delimiterAt = [&](std::string_view text) {
            return std::any_of(boundaries.begin(), boundaries.end(), [&](const std::string& boundary) {
                return text.size() >= boundary.size() + 2 && text.substr(0, 2) == "--" &&
                       text.substr(2, boundary.size()) == boundary;
            });
        };
        if (delimiterAt(ReadAt(from, longest)))
            return from;
        std::uint64_t position = from;
        while (position < limit) {
            const std::string block = ReadAt(position, static_cast<std::size_t>(std::min<std::uint64_t>(kFileBlock, limit - position)) + longest);
            const std::size_t scanned = std::min<std::size_t>(block.size(), static_cast<std::size_t>(limit - position));
            for (std::size_t i = 0; i < scanned; ++i) {
                if (block[i] != '\n' || !delimiterAt(std::string_view(block).substr(i + 1)))
                    continue;
                const std::uint64_t lineFeed = position + i;
                if (lineFeed > from && (i > 0 ? block[i - 1] : ReadAt(lineFeed - 1, 1)[0]) == '\r')
                    return lineFeed - 1;
                return lineFeed;
            }
            if (scanned == 0)
                break;
            position += scanned;
        }
        return limit;
    }

    std::unique_ptr<MessageLayout> BuildMessage(GMimeMessage* object, std::uint64_t headerStart, std::uint64_t limit,
                                          std::vector<std::string>& boundaries) const
    {
        auto message = std::make_unique<MessageLayout>();
        message->object = object;
        // GMime hands the Content- fields to the body part; the message's header holds both.
        message->fields = FieldsOf(HeadersOf(GMIME_OBJECT(object)));
        if (GMimeObject* body = g_mime_message_get_mime_part(object)) {
            for (HeaderField& field : FieldsOf(HeadersOf(body))) {
                if (std::none_of(message->fields.begin(), message->fields.end(),
                                 [&](const HeaderField& known) { return known.offset == field.offset; }))
                    message->fields.push_back(std::move(field));
            }
            std::sort(message->fields.begin(), message->fields.end(),
                      [](const HeaderField& a, const HeaderField& b) { return a.offset < b.offset; });
        }
        message->headerStart = headerStart;
        message->bodyStart = HeaderEnd(message->fields, headerStart);
        message->body = std::make_unique<PartLayout>();
        if (GMimeObject* body = g_mime_message_get_mime_part(object))
            BuildPart(*message->body, body, limit, boundaries, message.get());
        else
            *message->body = PartLayout{nullptr, PartLayout::Kind::Leaf, {}, headerStart, message->bodyStart, limit, {}, {}};
        return message;
    }

    // Lays out `part` from the parsed `object`; `owner` is the message whose body it is, if any.
    void BuildPart(PartLayout& part, GMimeObject* object, std::uint64_t limit, std::vector<std::string>& boundaries,
                   const MessageLayout* owner) const
    {
        part.object = object;
        if (owner) {
            part.headerStart = owner->headerStart;
            part.bodyStart = owner->bodyStart;
        } else {
            part.fields = FieldsOf(HeadersOf(object));
        }
        if (GMIME_IS_MULTIPART(object)) {
            part.kind = PartLayout::Kind::Multipart;
            if (!owner)
                LayOutHeader(part, std::nullopt);
            // The parameter as written: asking the multipart for its boundary makes one up (and
            // writes it into the header) when the message names none.
            const char* boundary = g_mime_object_get_content_type_parameter(object, "boundary");
            boundaries.emplace_back(boundary ? boundary : "");
            const int count = g_mime_multipart_get_count(GMIME_MULTIPART(object));
            part.children.resize(static_cast<std::size_t>(std::max(count, 0)));
            for (int i = 0; i < count; ++i)
                BuildPart(part.children[static_cast<std::size_t>(i)], g_mime_multipart_get_part(GMIME_MULTIPART(object), i),
                          limit, boundaries, nullptr);
            boundaries.pop_back();
            const std::uint64_t inner = part.children.empty() ? part.bodyStart : part.children.back().end;
            part.end = boundaries.empty() ? limit : DelimiterBefore(inner, limit, boundaries);
        } else if (GMIME_IS_MESSAGE_PART(object) && g_mime_message_part_get_message(GMIME_MESSAGE_PART(object))) {
            part.kind = PartLayout::Kind::Rfc822;
            GMimeMessage* embedded = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
            if (!owner) {
                // Without a header of its own (a digest's part) it starts where the message does.
                const std::vector<HeaderField> inner = FieldsOf(HeadersOf(GMIME_OBJECT(embedded)));
                LayOutHeader(part, part.fields.empty() && !inner.empty() ? std::optional(inner.front().offset) : std::nullopt);
            }
            part.message = BuildMessage(embedded, part.bodyStart, limit, boundaries);
            part.end = part.message->body->end;
        } else {
            part.kind = PartLayout::Kind::Leaf;
            std::optional<std::uint64_t> contentStart;
            std::uint64_t contentEnd = 0;
            if (GMIME_IS_PART(object)) {
                if (GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(object))) {
                    GMimeStream* stream = g_mime_data_wrapper_get_stream(content);
                    contentStart = static_cast<std::uint64_t>(stream->bound_start);
                    contentEnd = static_cast<std::uint64_t>(stream->bound_end);
                }
            }
            if (!owner)
                LayOutHeader(part, contentStart);
            else if (contentStart)
                part.bodyStart = *contentStart;
            // Outside every multipart a body runs to the end of what holds it.
            part.end = contentStart && !boundaries.empty() ? std::max(contentEnd, part.bodyStart) : limit;
        }
    }

    // Header and body start of a part of a multipart, from its fields or, when it has none, from
    // where its body is known to start.
    void LayOutHeader(PartLayout& part, std::optional<std::uint64_t> bodyStart) const
    {
        if (!part.fields.empty()) {
            part.headerStart = part.fields.front().offset;
            part.bodyStart = bodyStart ? *bodyStart : HeaderEnd(part.fields, part.headerStart);
            return;
        }
        part.bodyStart = bodyStart.value_or(0);
        const std::string before = part.bodyStart >= 2 ? ReadAt(part.bodyStart - 2, 2) : ReadAt(0, part.bodyStart);
        const std::uint64_t blank = before.ends_with("\r\n") ? 2 : before.ends_with("\n") ? 1 : 0;
        part.headerStart = part.bodyStart - blank;
    }
};

}  // namespace

platform::Result<MessageLayout> LayOutMessage(int fd, GMimeMessage* parsed, std::uint64_t size)
{
    std::vector<std::string> boundaries;
    LayoutReader reader{fd, std::nullopt};
    std::unique_ptr<MessageLayout> layout = reader.BuildMessage(parsed, 0, size, boundaries);
    if (reader.failure)
        return *reader.failure;
    return std::move(*layout);
}

}  // namespace imap
