/*
 * Collects the From and Subject values from lines fed in order, remembering between calls which
 * field a continuation line would extend. An empty line stops the collecting until Clear, which
 * therefore has to run between two messages.
 */
#include "mail/HeaderFields.h"

#include <algorithm>

#include "mail/AsciiCase.h"

namespace mail {
namespace {

void AppendBounded(std::string& value, std::string_view text)
{
    // The min keeps the unsigned subtraction from wrapping: with 990 bytes held there is room for
    // 10, with 1000 for none.
    const std::size_t room = HeaderFields::kMaxValueLength - std::min(value.size(), HeaderFields::kMaxValueLength);
    value.append(text.substr(0, room));
}

std::string_view TrimLeadingBlanks(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    return first == std::string_view::npos ? std::string_view{} : text.substr(first);
}

}  // namespace

void HeaderFields::TakeLine(std::string_view line)
{
    if (m_bBodyReached)
        return;
    if (line.empty()) {
        m_bBodyReached = true;
        return;
    }
    if (line.front() == ' ' || line.front() == '\t') {
        // Unfolding removes only the line break: the blank that starts the line stays.
        if (m_pFolding != nullptr)
            AppendBounded(*m_pFolding, line);
        return;
    }
    // Reset before the colon check, so that continuations of a malformed or unwanted line never
    // end up in the field before it.
    m_pFolding = nullptr;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos)
        return;
    const std::string_view name = line.substr(0, colon);
    std::string* field = nullptr;
    if (EqualsIgnoringAsciiCase(name, "From"))
        field = &m_strFrom;
    else if (EqualsIgnoringAsciiCase(name, "Subject"))
        field = &m_strSubject;
    // The first that says something counts, as for a reader that shows one.
    if (field == nullptr || !field->empty())
        return;
    AppendBounded(*field, TrimLeadingBlanks(line.substr(colon + 1)));
    // Set even when the value is still empty: "Subject:" followed by " Hello" gives " Hello".
    m_pFolding = field;
}

void HeaderFields::Clear()
{
    m_pFolding = nullptr;
    m_bBodyReached = false;
    m_strFrom.clear();
    m_strSubject.clear();
}

}  // namespace mail
