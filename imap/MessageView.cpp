#include "imap/MessageView.h"

#include <gmime/gmime.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "imap/EnvelopeAddress.h"
#include "imap/ImapString.h"
#include "imap/MimeParams.h"
#include "mail/AsciiCase.h"
#include "platform/FileSystem.h"
#include "platform/UniqueFd.h"

namespace imap {

namespace {

constexpr std::size_t kBlock = 64 * 1024;

void InitGMime()
{
    static const bool done = [] {
        g_mime_init();
        return true;
    }();
    (void)done;
}

template <class T>
struct GUnref {
    void operator()(T* object) const { g_object_unref(object); }
};
template <class T>
using GPtr = std::unique_ptr<T, GUnref<T>>;

// One header field of a header block, where its bytes are in the file.
struct Field {
    std::string name;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

struct Message;

// A MIME part and where it is: its header from headerStart, its body from bodyStart up to end.
// The body part of a message shares the message's header.
struct Part {
    enum class Kind { Leaf, Multipart, Rfc822 };

    GMimeObject* object = nullptr;  // held by the parsed message
    Kind kind = Kind::Leaf;
    std::vector<Field> fields;
    std::uint64_t headerStart = 0;
    std::uint64_t bodyStart = 0;
    std::uint64_t end = 0;
    std::vector<Part> children;        // Multipart
    std::unique_ptr<Message> message;  // Rfc822
};

struct Message {
    GMimeMessage* object = nullptr;
    std::vector<Field> fields;
    std::uint64_t headerStart = 0;
    std::uint64_t bodyStart = 0;
    std::unique_ptr<Part> body;
};

GMimeHeaderList* HeadersOf(GMimeObject* object)
{
    return object ? g_mime_object_get_header_list(object) : nullptr;
}

std::vector<Field> FieldsOf(GMimeHeaderList* list)
{
    std::vector<Field> fields;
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
    std::sort(fields.begin(), fields.end(), [](const Field& a, const Field& b) { return a.offset < b.offset; });
    return fields;
}

// An unfolded field value as the message has it, encoded words and all: what ENVELOPE and
// BODYSTRUCTURE quote. The blanks around it go, and each fold (a line end and the blank after
// it) becomes one space.
std::optional<std::string> RawValue(GMimeHeaderList* list, const char* name)
{
    GMimeHeader* header = list ? g_mime_header_list_get_header(list, name) : nullptr;
    if (!header)
        return std::nullopt;
    const char* raw = g_mime_header_get_raw_value(header);
    std::string value;
    for (const char* p = raw ? raw : ""; *p; ++p) {
        if (*p == '\r')
            continue;
        if (*p == '\n') {
            if (p[1] == ' ' || p[1] == '\t') {
                value += ' ';
                ++p;
            }
            continue;
        }
        value += *p;
    }
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!value.empty() && blank(value.back()))
        value.pop_back();
    const auto first = std::find_if_not(value.begin(), value.end(), blank);
    value.erase(value.begin(), first);
    return value;
}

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
    explicit StreamSearch(std::string_view needle) : m_needle(needle) {}
    bool Feed(std::string_view block)
    {
        m_window += block;
        if (ContainsIgnoringCase(m_window, m_needle))
            return true;
        const std::size_t keep = m_needle.empty() ? 0 : m_needle.size() - 1;
        if (m_window.size() > keep)
            m_window.erase(0, m_window.size() - keep);
        return false;
    }

private:
    std::string_view m_needle;
    std::string m_window;
};

// Bytes of the file from `offset`: at most `count`, fewer at its end.
std::string ReadAt(int fd, std::uint64_t offset, std::size_t count)
{
    std::string bytes(count, '\0');
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = pread(fd, bytes.data() + got, count - got, static_cast<off_t>(offset + got));
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

}  // namespace

struct MessageView::Impl {
    platform::UniqueFd fd;
    std::uint64_t size = 0;
    FileIdentity identity;
    GPtr<GMimeParser> parser;
    GPtr<GMimeMessage> parsed;
    Message top;

    std::string ReadAt(std::uint64_t offset, std::size_t count) const { return imap::ReadAt(fd.Get(), offset, count); }

    // Where the body starts after a header block: past its last field and the empty line.
    std::uint64_t HeaderEnd(const std::vector<Field>& fields, std::uint64_t start) const
    {
        std::uint64_t end = start;
        for (const Field& field : fields)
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
            const std::string block = ReadAt(position, static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, limit - position)) + longest);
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

    std::unique_ptr<Message> BuildMessage(GMimeMessage* object, std::uint64_t headerStart, std::uint64_t limit,
                                          std::vector<std::string>& boundaries) const
    {
        auto message = std::make_unique<Message>();
        message->object = object;
        // GMime hands the Content- fields to the body part; the message's header holds both.
        message->fields = FieldsOf(HeadersOf(GMIME_OBJECT(object)));
        if (GMimeObject* body = g_mime_message_get_mime_part(object)) {
            for (Field& field : FieldsOf(HeadersOf(body))) {
                if (std::none_of(message->fields.begin(), message->fields.end(),
                                 [&](const Field& known) { return known.offset == field.offset; }))
                    message->fields.push_back(std::move(field));
            }
            std::sort(message->fields.begin(), message->fields.end(),
                      [](const Field& a, const Field& b) { return a.offset < b.offset; });
        }
        message->headerStart = headerStart;
        message->bodyStart = HeaderEnd(message->fields, headerStart);
        message->body = std::make_unique<Part>();
        if (GMimeObject* body = g_mime_message_get_mime_part(object))
            BuildPart(*message->body, body, limit, boundaries, message.get());
        else
            *message->body = Part{nullptr, Part::Kind::Leaf, {}, headerStart, message->bodyStart, limit, {}, {}};
        return message;
    }

    // Lays out `part` from the parsed `object`; `owner` is the message whose body it is, if any.
    void BuildPart(Part& part, GMimeObject* object, std::uint64_t limit, std::vector<std::string>& boundaries,
                   const Message* owner) const
    {
        part.object = object;
        if (owner) {
            part.headerStart = owner->headerStart;
            part.bodyStart = owner->bodyStart;
        } else {
            part.fields = FieldsOf(HeadersOf(object));
        }
        if (GMIME_IS_MULTIPART(object)) {
            part.kind = Part::Kind::Multipart;
            if (!owner)
                LayOutHeader(part, std::nullopt);
            const char* boundary = g_mime_multipart_get_boundary(GMIME_MULTIPART(object));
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
            part.kind = Part::Kind::Rfc822;
            GMimeMessage* embedded = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
            if (!owner) {
                // Without a header of its own (a digest's part) it starts where the message does.
                const std::vector<Field> inner = FieldsOf(HeadersOf(GMIME_OBJECT(embedded)));
                LayOutHeader(part, part.fields.empty() && !inner.empty() ? std::optional(inner.front().offset) : std::nullopt);
            }
            part.message = BuildMessage(embedded, part.bodyStart, limit, boundaries);
            part.end = part.message->body->end;
        } else {
            part.kind = Part::Kind::Leaf;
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
    void LayOutHeader(Part& part, std::optional<std::uint64_t> bodyStart) const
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


namespace {

void AppendAddressField(std::string& out, GMimeHeaderList* headers, const char* name)
{
    const std::optional<std::string> value = RawValue(headers, name);
    out += value ? FormatAddressList(ReadAddressList(*value)) : "NIL";
}

std::string EnvelopeOf(GMimeMessage* message)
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
        const bool present = RawValue(headers, name).has_value();
        AppendAddressField(out, headers, present ? name : "From");
        out += ' ';
    }
    for (const char* name : {"To", "Cc", "Bcc"}) {
        AppendAddressField(out, headers, name);
        out += ' ';
    }
    nstring("In-Reply-To");
    const std::optional<std::string> id = RawValue(headers, "Message-ID");
    AppendNString(out, id ? std::optional<std::string_view>(*id) : std::nullopt);
    out += ')';
    return out;
}

void AppendRaw(std::string& out, GMimeObject* object, const char* name)
{
    const std::optional<std::string> value = RawValue(HeadersOf(object), name);
    AppendNString(out, value ? std::optional<std::string_view>(*value) : std::nullopt);
}

void AppendParams(std::string& out, const MimeParams& params)
{
    if (params.empty()) {
        out += "NIL";
        return;
    }
    out += '(';
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (i > 0)
            out += ' ';
        AppendString(out, params[i].first);
        out += ' ';
        AppendString(out, params[i].second);
    }
    out += ')';
}

MimeParams ParamsOf(GMimeObject* object, const char* field)
{
    const std::optional<std::string> value = RawValue(HeadersOf(object), field);
    return value ? ReadMimeParams(*value) : MimeParams();
}

// The disposition, language and location that end every extended body.
void AppendDispositionAndAfter(std::string& out, GMimeObject* object)
{
    out += ' ';
    const std::optional<std::string> disposition = RawValue(HeadersOf(object), "Content-Disposition");
    if (disposition && !disposition->empty() && disposition->front() != ';') {
        std::string kind = disposition->substr(0, disposition->find(';'));
        while (!kind.empty() && (kind.back() == ' ' || kind.back() == '\t'))
            kind.pop_back();
        out += '(';
        AppendString(out, kind);
        out += ' ';
        AppendParams(out, ReadMimeParams(*disposition));
        out += ')';
    } else {
        out += "NIL";
    }
    out += ' ';
    const std::optional<std::string> language = RawValue(HeadersOf(object), "Content-Language");
    if (!language) {
        out += "NIL";
    } else {
        std::vector<std::string> tags;
        std::string tag;
        for (const char c : *language + ",") {
            if (c == ',' || c == ' ' || c == '\t') {
                if (!tag.empty())
                    tags.push_back(std::move(tag));
                tag.clear();
            } else {
                tag += c;
            }
        }
        if (tags.size() == 1) {
            AppendString(out, tags.front());
        } else {
            out += '(';
            for (std::size_t i = 0; i < tags.size(); ++i) {
                if (i > 0)
                    out += ' ';
                AppendString(out, tags[i]);
            }
            out += ')';
        }
    }
    out += ' ';
    AppendRaw(out, object, "Content-Location");
}

}  // namespace

namespace {

// Lines of a body for BODYSTRUCTURE: its line ends (a last line without one is not counted,
// and the line end before a boundary is the boundary's).
std::uint64_t CountLines(int fd, std::uint64_t start, std::uint64_t end)
{
    std::uint64_t lines = 0;
    for (std::uint64_t position = start; position < end;) {
        const std::string block = ReadAt(fd, position, static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, end - position)));
        if (block.empty())
            break;
        lines += static_cast<std::uint64_t>(std::count(block.begin(), block.end(), '\n'));
        position += block.size();
    }
    return lines;
}

void AppendBodyStructure(std::string& out, int fd, const Part& part, bool extended);

void AppendLeaf(std::string& out, int fd, const Part& part, bool extended)
{
    GMimeObject* object = part.object;
    GMimeContentType* type = object ? g_mime_object_get_content_type(object) : nullptr;
    const char* media = type ? g_mime_content_type_get_media_type(type) : "text";
    const char* subtype = type ? g_mime_content_type_get_media_subtype(type) : "plain";
    out += '(';
    AppendString(out, media);
    out += ' ';
    AppendString(out, subtype);
    out += ' ';
    const bool text = g_ascii_strcasecmp(media, "text") == 0;
    MimeParams params = ParamsOf(object, "Content-Type");
    // A text part without a charset is US-ASCII (RFC 2045), and says so.
    if (text && std::none_of(params.begin(), params.end(),
                             [](const auto& param) { return mail::EqualsIgnoringAsciiCase(param.first, "charset"); }))
        params.emplace_back("charset", "us-ascii");
    AppendParams(out, params);
    out += ' ';
    GMimeHeaderList* headers = object ? g_mime_object_get_header_list(object) : nullptr;
    for (const char* name : {"Content-ID", "Content-Description"}) {
        const std::optional<std::string> value = RawValue(headers, name);
        AppendNString(out, value ? std::optional<std::string_view>(*value) : std::nullopt);
        out += ' ';
    }
    const std::optional<std::string> encoding = RawValue(headers, "Content-Transfer-Encoding");
    AppendString(out, encoding ? *encoding : "7bit");
    out += ' ';
    out += std::to_string(part.end - part.bodyStart);
    if (part.kind == Part::Kind::Rfc822) {
        out += ' ';
        out += EnvelopeOf(part.message->object);
        out += ' ';
        AppendBodyStructure(out, fd, *part.message->body, extended);
    }
    if (text || part.kind == Part::Kind::Rfc822) {
        out += ' ';
        out += std::to_string(CountLines(fd, part.bodyStart, part.end));
    }
    if (extended) {
        out += ' ';
        AppendNString(out, RawValue(headers, "Content-MD5"));
        AppendDispositionAndAfter(out, object);
    }
    out += ')';
}

void AppendBodyStructure(std::string& out, int fd, const Part& part, bool extended)
{
    if (part.kind != Part::Kind::Multipart) {
        AppendLeaf(out, fd, part, extended);
        return;
    }
    out += '(';
    for (const Part& child : part.children)
        AppendBodyStructure(out, fd, child, extended);
    GMimeContentType* type = g_mime_object_get_content_type(part.object);
    out += ' ';
    AppendString(out, g_mime_content_type_get_media_subtype(type));
    if (extended) {
        out += ' ';
        AppendParams(out, ParamsOf(part.object, "Content-Type"));
        AppendDispositionAndAfter(out, part.object);
    }
    out += ')';
}

// The part a section number names, as RFC 3501 numbers them: in a message the numbers count the
// parts of its body, and a body that is no multipart is part 1.
const Part* FindPart(const Message& top, const std::vector<unsigned>& numbers)
{
    const Message* message = &top;
    const Part* part = nullptr;
    bool named = false;  // the part is its own part 1 already
    for (const unsigned number : numbers) {
        const Part* container = message ? message->body.get() : part;
        const bool inMessage = message != nullptr;
        message = nullptr;
        if (container->kind == Part::Kind::Multipart) {
            if (number > container->children.size())
                return nullptr;
            part = &container->children[number - 1];
            named = false;
        } else if (number == 1 && !named) {
            // A message's body that is no multipart is its part 1, and a part of a multipart
            // that is none is its own part 1 (Dovecot's reading, which clients rely on).
            part = container;
            named = !inMessage || container->kind != Part::Kind::Rfc822;
        } else {
            return nullptr;
        }
        if (part->kind == Part::Kind::Rfc822)
            message = part->message.get();
    }
    return part;
}

void AddHeaderFields(SectionBytes& bytes, const Message& message, const std::vector<std::string>& names, bool wanted)
{
    for (const Field& field : message.fields) {
        const bool named = std::any_of(names.begin(), names.end(),
                                       [&](const std::string& name) { return mail::EqualsIgnoringAsciiCase(name, field.name); });
        if (named == wanted)
            bytes.AddRange(field.offset, field.length);
    }
    // The empty line that ends the header, as the message has it, or CR LF when it has none.
    std::uint64_t fieldsEnd = message.headerStart;
    for (const Field& field : message.fields)
        fieldsEnd = std::max(fieldsEnd, field.offset + field.length);
    if (message.bodyStart > fieldsEnd)
        bytes.AddRange(fieldsEnd, message.bodyStart - fieldsEnd);
    else
        bytes.AddText("\r\n");
}

// The decoded text of every text part, block by block; `sink` returns true to stop.
bool ForEachTextBlock(const Part& part, const std::function<bool(std::string_view)>& sink)
{
    if (part.kind == Part::Kind::Multipart) {
        return std::any_of(part.children.begin(), part.children.end(),
                           [&](const Part& child) { return ForEachTextBlock(child, sink); });
    }
    if (part.kind == Part::Kind::Rfc822)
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
    g_mime_stream_reset(raw);
    GPtr<GMimeStream> filtered(g_mime_stream_filter_new(raw));
    const GMimeContentEncoding encoding = g_mime_data_wrapper_get_encoding(content);
    if (encoding == GMIME_CONTENT_ENCODING_BASE64 || encoding == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE ||
        encoding == GMIME_CONTENT_ENCODING_UUENCODE) {
        GPtr<GMimeFilter> decoder(g_mime_filter_basic_new(encoding, FALSE));
        g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered.get()), decoder.get());
    }
    const char* charset = g_mime_content_type_get_parameter(type, "charset");
    if (charset && g_ascii_strcasecmp(charset, "utf-8") != 0 && g_ascii_strcasecmp(charset, "us-ascii") != 0) {
        if (GMimeFilter* converter = g_mime_filter_charset_new(charset, "utf-8")) {
            GPtr<GMimeFilter> held(converter);
            g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered.get()), converter);
        }
    }
    std::array<char, kBlock> block;
    for (;;) {
        const ssize_t n = g_mime_stream_read(filtered.get(), block.data(), block.size());
        if (n <= 0)
            return false;
        if (sink(std::string_view(block.data(), static_cast<std::size_t>(n))))
            return true;
    }
}

}  // namespace

MessageView::MessageView(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
MessageView::MessageView(MessageView&&) noexcept = default;
MessageView& MessageView::operator=(MessageView&&) noexcept = default;
MessageView::~MessageView() = default;

platform::Result<MessageView> MessageView::Open(const std::string& path)
{
    InitGMime();
    platform::Result<platform::UniqueFd> file = platform::OpenForReading(path);
    if (!file)
        return file.Error();
    auto impl = std::make_unique<Impl>();
    impl->fd = std::move(*file);
    struct stat status {};
    if (fstat(impl->fd.Get(), &status) != 0)
        return platform::Failure::FromErrno();
    impl->size = static_cast<std::uint64_t>(status.st_size);
    impl->identity = FileIdentity::Of(status);
    // GMime reads a descriptor of its own, so that the view's reads never move its position.
    const int own = dup(impl->fd.Get());
    if (own < 0)
        return platform::Failure::FromErrno();
    GPtr<GMimeStream> stream(g_mime_stream_fs_new(own));
    impl->parser.reset(g_mime_parser_new_with_stream(stream.get()));
    // The parts' contents stay ranges of the file instead of copies.
    g_mime_parser_set_persist_stream(impl->parser.get(), TRUE);
    impl->parsed.reset(g_mime_parser_construct_message(impl->parser.get(), nullptr));
    // An empty file is a message too (POP3 serves it): one without a header or a body.
    if (!impl->parsed)
        impl->parsed.reset(g_mime_message_new(FALSE));
    std::vector<std::string> boundaries;
    auto top = impl->BuildMessage(impl->parsed.get(), 0, impl->size, boundaries);
    impl->top = std::move(*top);
    return MessageView(std::move(impl));
}

std::uint64_t MessageView::Size() const
{
    return m_impl->size;
}

FileIdentity MessageView::Identity() const
{
    return m_impl->identity;
}

std::string MessageView::Envelope() const
{
    return EnvelopeOf(m_impl->top.object);
}

std::string MessageView::BodyStructure(bool extended) const
{
    std::string out;
    AppendBodyStructure(out, m_impl->fd.Get(), *m_impl->top.body, extended);
    return out;
}

std::optional<SectionBytes> MessageView::Section(const SectionSelector& selector) const
{
    const Message& top = m_impl->top;
    const Part* part = selector.part.empty() ? nullptr : FindPart(top, selector.part);
    if (!selector.part.empty() && !part)
        return std::nullopt;
    SectionBytes bytes;
    if (selector.kind == SectionSelector::Kind::Body) {
        if (part)
            bytes.AddRange(part->bodyStart, part->end - part->bodyStart);
        else
            bytes.AddRange(0, m_impl->size);
        return bytes;
    }
    if (selector.kind == SectionSelector::Kind::Mime) {
        bytes.AddRange(part->headerStart, part->bodyStart - part->headerStart);
        return bytes;
    }
    // HEADER, HEADER.FIELDS and TEXT concern a message: the whole one or an attached one.
    if (part && part->kind != Part::Kind::Rfc822)
        return std::nullopt;
    const Message& message = part ? *part->message : top;
    const std::uint64_t end = part ? part->end : m_impl->size;
    switch (selector.kind) {
    case SectionSelector::Kind::Header:
        bytes.AddRange(message.headerStart, message.bodyStart - message.headerStart);
        break;
    case SectionSelector::Kind::HeaderFields:
    case SectionSelector::Kind::HeaderFieldsNot:
        AddHeaderFields(bytes, message, selector.fields, selector.kind == SectionSelector::Kind::HeaderFields);
        break;
    default:
        bytes.AddRange(message.bodyStart, end - message.bodyStart);
        break;
    }
    return bytes;
}

platform::Result<void> MessageView::Read(const SectionBytes& bytes, const std::function<void(std::string_view)>& sink) const
{
    std::string block;
    for (const SectionBytes::Piece& piece : bytes.Pieces()) {
        if (const auto* text = std::get_if<std::string>(&piece)) {
            sink(*text);
            continue;
        }
        const ByteRange range = std::get<ByteRange>(piece);
        for (std::uint64_t done = 0; done < range.length;) {
            block = ReadAt(m_impl->fd.Get(), range.offset + done,
                           static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, range.length - done)));
            if (block.empty())
                return platform::Failure{"the message file is shorter than when it was opened", platform::Failure::Kind::Other};
            sink(block);
            done += block.size();
        }
    }
    return {};
}

namespace {

// Every field of a message's header, decoded: the message's own and the Content- ones GMime
// gave its body part; `test` returns true to stop.
bool AnyHeader(const Message& message, const std::function<bool(const char* name, const char* value)>& test)
{
    std::vector<gint64> seen;
    for (GMimeObject* object : {GMIME_OBJECT(message.object), g_mime_message_get_mime_part(message.object)}) {
        GMimeHeaderList* headers = object ? g_mime_object_get_header_list(object) : nullptr;
        const int count = headers ? g_mime_header_list_get_count(headers) : 0;
        for (int i = 0; i < count; ++i) {
            GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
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

bool MessageView::HeaderContains(std::string_view field, std::string_view needle) const
{
    return AnyHeader(m_impl->top, [&](const char* name, const char* value) {
        return mail::EqualsIgnoringAsciiCase(name, field) && ContainsIgnoringCase(value, needle);
    });
}

bool MessageView::BodyContains(std::string_view needle) const
{
    StreamSearch search(needle);
    return ForEachTextBlock(*m_impl->top.body, [&](std::string_view block) { return search.Feed(block); });
}

bool MessageView::TextContains(std::string_view needle) const
{
    const bool inHeader = AnyHeader(m_impl->top, [&](const char* name, const char* value) {
        return ContainsIgnoringCase(name, needle) || ContainsIgnoringCase(value, needle);
    });
    return inHeader || BodyContains(needle);
}

std::chrono::year_month_day MessageView::SentDate() const
{
    GDateTime* date = g_mime_message_get_date(m_impl->top.object);
    if (!date)
        return std::chrono::year_month_day(std::chrono::year(1970), std::chrono::January, std::chrono::day(1));
    int year = 0, month = 0, day = 0;
    g_date_time_get_ymd(date, &year, &month, &day);
    return std::chrono::year_month_day(std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                       std::chrono::day(static_cast<unsigned>(day)));
}

}  // namespace imap
