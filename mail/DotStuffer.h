// Turns stored message bytes into the lines of a multi-line reply: a line that begins with "."
// gets one more "." in front, and the reply can be cut after the header and a number of body
// lines (TOP). Fed block by block, so a message is never held whole.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace mail {

class DotStuffer {
public:
    // With a limit, only the header, the empty line after it and that many body lines pass.
    explicit DotStuffer(std::optional<std::size_t> bodyLineLimit = std::nullopt);

    // Appends the stuffed form of `block` to `out`; false once the limit is reached (the rest of
    // the message is not needed).
    bool Feed(std::string_view block, std::string& out);

    // What must follow the bytes fed so far so that the terminating line starts on a line of its
    // own: CR LF unless they end with CR LF (or nothing was sent). A file put in Mail by hand may
    // end with a bare LF, which a client reading by the protocol does not take as a line end.
    std::string_view LineEndBeforeTerminator() const;

private:
    std::optional<std::size_t> m_bodyLineLimit;
    bool m_atLineStart = true;
    bool m_inBody = false;
    std::size_t m_lineLength = 0;  // bytes of the current line so far, its line end included
    char m_lastByte = 0;
    bool m_endsWithCrLf = true;  // the bytes passed so far end with CR LF, or there are none
    std::size_t m_bodyLines = 0;
    bool m_done = false;
};

}  // namespace mail
