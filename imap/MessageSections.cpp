#include "imap/MessageSections.h"

#include <algorithm>

#include "mail/AsciiCase.h"

namespace imap {

namespace {

// The part a section number names, as RFC 3501 numbers them: in a message the numbers count the
// parts of its body, and a body that is no multipart is part 1.
const PartLayout* FindPart(const MessageLayout& top, const std::vector<unsigned>& numbers)
{
    const MessageLayout* message = &top;
    const PartLayout* part = nullptr;
    bool named = false;  // the part is its own part 1 already
    for (const unsigned number : numbers) {
        const PartLayout* container = message ? message->body.get() : part;
        const bool inMessage = message != nullptr;
        message = nullptr;
        if (container->kind == PartLayout::Kind::Multipart) {
            if (number > container->children.size())
                return nullptr;
            part = &container->children[number - 1];
            named = false;
        } else if (number == 1 && !named) {
            // A message's body that is no multipart is its part 1, and a part of a multipart
            // that is none is its own part 1 (Dovecot's reading, which clients rely on).
            part = container;
            named = !inMessage || container->kind != PartLayout::Kind::Rfc822;
        } else {
            return nullptr;
        }
        if (part->kind == PartLayout::Kind::Rfc822)
            message = part->message.get();
    }
    return part;
}

void AddHeaderFields(SectionBytes& bytes, const MessageLayout& message, const std::vector<std::string>& names, bool wanted)
{
    for (const HeaderField& field : message.fields) {
        const bool named = std::any_of(names.begin(), names.end(),
                                       [&](const std::string& name) { return mail::EqualsIgnoringAsciiCase(name, field.name); });
        if (named == wanted)
            bytes.AddRange(field.offset, field.length);
    }
    // The empty line that ends the header, as the message has it, or CR LF when it has none.
    std::uint64_t fieldsEnd = message.headerStart;
    for (const HeaderField& field : message.fields)
        fieldsEnd = std::max(fieldsEnd, field.offset + field.length);
    if (message.bodyStart > fieldsEnd)
        bytes.AddRange(fieldsEnd, message.bodyStart - fieldsEnd);
    else
        bytes.AddText("\r\n");
}

}  // namespace

std::optional<SectionBytes> SectionOf(const MessageLayout& top, std::uint64_t size, const SectionSelector& selector)
{
    const PartLayout* part = selector.part.empty() ? nullptr : FindPart(top, selector.part);
    if (!selector.part.empty() && !part)
        return std::nullopt;
    SectionBytes bytes;
    if (selector.kind == SectionSelector::Kind::Body) {
        if (part)
            bytes.AddRange(part->bodyStart, part->end - part->bodyStart);
        else
            bytes.AddRange(0, size);
        return bytes;
    }
    if (selector.kind == SectionSelector::Kind::Mime) {
        bytes.AddRange(part->headerStart, part->bodyStart - part->headerStart);
        return bytes;
    }
    // HEADER, HEADER.FIELDS and TEXT concern a message: the whole one or an attached one.
    if (part && part->kind != PartLayout::Kind::Rfc822)
        return std::nullopt;
    const MessageLayout& message = part ? *part->message : top;
    const std::uint64_t end = part ? part->end : size;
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

}  // namespace imap
