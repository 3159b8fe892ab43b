// The two header fields a new-mail notice shows, picked out of a message's data lines as they
// arrive: From and Subject, unfolded, still in their raw form (encoded words undecoded).
#pragma once

#include <string>
#include <string_view>

namespace mail {

class HeaderFields {
public:
    // Longest field value kept; a longer one is cut there. A notice shows a line or two.
    static constexpr std::size_t kMaxValueLength = 1000;

    // A data line of the message, without its CR LF and after dot-unstuffing. Lines after the
    // header section's end (the first empty line) change nothing.
    void TakeLine(std::string_view line);
    // Ready for the next message.
    void Clear();

    const std::string& From() const { return m_strFrom; }
    const std::string& Subject() const { return m_strSubject; }

private:
    // The field that continuation lines (starting with a blank) extend, or null.
    std::string* m_pFolding = nullptr;
    bool m_bBodyReached = false;
    std::string m_strFrom;
    std::string m_strSubject;
};

}  // namespace mail
