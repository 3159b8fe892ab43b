/*
 * Renders a parsed message's part tree as the text of an IMAP BODY or BODYSTRUCTURE item,
 * appending to one string in the order the grammar fixes. AppendBodyStructure writes multiparts by
 * recursing into their children and hands other parts to AppendLeaf, which recurses back for the
 * body of an enclosed message. Types and header fields come from the part's GMime object and sizes
 * from the layout's offsets; only line counts read the file. A failed read is returned up through
 * the recursion and ends the rendering.
 */
#include "imap/FetchBodyStructure.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "imap/FetchEnvelope.h"
#include "imap/FileBytes.h"
#include "imap/ImapString.h"
#include "imap/MimeParams.h"
#include "imap/RawHeaderValue.h"
#include "mail/AsciiCase.h"

namespace imap {

namespace {

// A field the part does not have becomes NIL, while one that is there but empty is still passed on
// as a string.
void AppendRaw(std::string& out, GMimeObject* object, const char* name)
{
    const std::optional<std::string> value = RawValue(HeadersOf(object), name);
    AppendNString(out, value ? std::optional<std::string_view>(*value) : std::nullopt);
}

void AppendParams(std::string& out, const MimeParams& params)
{
    // An empty list is written NIL, not "()". Otherwise names and values alternate in one flat
    // list, as in ("charset" "utf-8" "format" "flowed").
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
    // Each item here writes its own leading space, so the caller must have written something
    // before it and must add none.
    out += ' ';
    const std::optional<std::string> disposition = RawValue(HeadersOf(object), "Content-Disposition");
    // A value that is empty or begins with ";" names no disposition, so the whole item is NIL even
    // if parameters follow.
    if (disposition && !disposition->empty() && disposition->front() != ';') {
        // Without a ";" find gives npos and substr takes the whole value. For "attachment ;
        // filename=a" the cut leaves "attachment " with its blank, which the loop below removes.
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
        // The added comma makes the last tag end like the others: "en, de" gives "en" and "de",
        // and the blank after the first comma adds nothing because the tag is empty there.
        for (const char c : *language + ",") {
            if (c == ',' || c == ' ' || c == '\t') {
                if (!tag.empty())
                    tags.push_back(std::move(tag));
                // Also brings the string back to a known state after the move above.
                tag.clear();
            } else {
                tag += c;
            }
        }
        // A single language is written as a bare string, several as a list: "en" against ("en"
        // "de").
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

// Lines of a body for BODYSTRUCTURE: its line ends (a last line without one is not counted,
// and the line end before a boundary is the boundary's).
platform::Result<std::uint64_t> CountLines(int fd, std::uint64_t start, std::uint64_t end)
{
    std::uint64_t lines = 0;
    for (std::uint64_t position = start; position < end;) {
        // Read block by block, so that a large part is never held in memory as a whole.
        const platform::Result<std::string> block =
            ReadAt(fd, position, static_cast<std::size_t>(std::min<std::uint64_t>(kFileBlock, end - position)));
        if (!block)
            return block.Error();
        // The file ended before the layout said it would. Without this stop position would no
        // longer move and the loop would not end.
        if (block->empty())
            break;
        lines += static_cast<std::uint64_t>(std::count(block->begin(), block->end(), '\n'));
        // Moves on by what was really read, so a short read loses nothing.
        position += block->size();
    }
    return lines;
}

// Declared ahead because AppendLeaf and this function call each other.
platform::Result<void> AppendBodyStructure(std::string& out, int fd, const PartLayout& part, bool extended);

platform::Result<void> AppendLeaf(std::string& out, int fd, const PartLayout& part, bool extended)
{
    GMimeObject* object = part.object;
    // A part without a GMime object is described as text/plain, and as "text" it also gets the
    // charset default and a line count below.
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
    // The order is the reply's: clients tell these fields apart by position alone, so each one
    // writes something, if only NIL.
    for (const char* name : {"Content-ID", "Content-Description"}) {
        const std::optional<std::string> value = RawValue(headers, name);
        AppendNString(out, value ? std::optional<std::string_view>(*value) : std::nullopt);
        out += ' ';
    }
    const std::optional<std::string> encoding = RawValue(headers, "Content-Transfer-Encoding");
    AppendString(out, encoding ? *encoding : "7bit");
    out += ' ';
    // The size in bytes as stored in the file, still in its transfer encoding, which is what the
    // client would fetch.
    out += std::to_string(part.end - part.bodyStart);
    // An enclosed message has its envelope and its own structure between the size and the line
    // count. This kind of part must come with a message that has a body.
    if (part.kind == PartLayout::Kind::Rfc822) {
        out += ' ';
        out += RenderEnvelope(part.message->object);
        out += ' ';
        if (platform::Result<void> inner = AppendBodyStructure(out, fd, *part.message->body, extended); !inner)
            return inner;
    }
    // Only text parts and enclosed messages carry a line count; for others the field is left out
    // altogether, not written as NIL, since the type tells the client whether to expect it.
    if (text || part.kind == PartLayout::Kind::Rfc822) {
        const platform::Result<std::uint64_t> lines = CountLines(fd, part.bodyStart, part.end);
        if (!lines)
            return lines.Error();
        out += ' ';
        out += std::to_string(*lines);
    }
    if (extended) {
        out += ' ';
        // The string from RawValue lives until the call returns, so a view of it can be passed
        // directly.
        AppendNString(out, RawValue(headers, "Content-MD5"));
        AppendDispositionAndAfter(out, object);
    }
    out += ')';
    return {};
}

platform::Result<void> AppendBodyStructure(std::string& out, int fd, const PartLayout& part, bool extended)
{
    if (part.kind != PartLayout::Kind::Multipart)
        return AppendLeaf(out, fd, part, extended);
    out += '(';
    // Children follow each other without spaces, and the subtype comes after them: ((...)(...)
    // "mixed").
    for (const PartLayout& child : part.children)
        if (platform::Result<void> appended = AppendBodyStructure(out, fd, child, extended); !appended)
            return appended;
    // There is no fallback type as in AppendLeaf: a Multipart part is expected to have its object.
    GMimeContentType* type = g_mime_object_get_content_type(part.object);
    out += ' ';
    AppendString(out, g_mime_content_type_get_media_subtype(type));
    if (extended) {
        out += ' ';
        // For a multipart the parameters belong to the extended data, so the short form leaves
        // them out, whereas AppendLeaf writes them in both forms.
        AppendParams(out, ParamsOf(part.object, "Content-Type"));
        AppendDispositionAndAfter(out, part.object);
    }
    out += ')';
    return {};
}

}  // namespace

platform::Result<std::string> RenderBodyStructure(int fd, const PartLayout& body, bool extended)
{
    std::string out;
    // On failure the partly written text is dropped with out, and the caller gets just the error.
    if (platform::Result<void> rendered = AppendBodyStructure(out, fd, body, extended); !rendered)
        return rendered.Error();
    return out;
}

}  // namespace imap
