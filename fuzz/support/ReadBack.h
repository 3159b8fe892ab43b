// A message as a POP3 client reads it back from a multi-line reply, and the forms in which the
// server may send a stored message.
#pragma once

#include <string>
#include <string_view>

namespace fuzzsupport {

// Takes one dot from each line that starts with one; lines start after an LF, as the server
// counts them when it stuffs.
inline std::string Unstuff(std::string_view body)
{
    std::string text;
    bool lineStart = true;
    for (const char c : body) {
        if (!(lineStart && c == '.'))
            text += c;
        lineStart = c == '\n';
    }
    return text;
}

// The server puts CR LF before the terminating line unless what it sent already ends with one.
inline bool EndsAsSent(std::string_view text)
{
    return text.empty() || text.ends_with("\r\n");
}

// What the server may send for a stored message, read back: the stored bytes (RETR, `whole`) or
// a start of them (TOP), followed by CR LF when they do not already end with it.
inline bool IsSentFormOf(std::string_view received, std::string_view stored, bool whole)
{
    const auto fits = [&](std::string_view part) { return whole ? part == stored : stored.starts_with(part); };
    if (EndsAsSent(received) && fits(received))
        return true;
    if (!received.ends_with("\r\n"))
        return false;
    const std::string_view completed = received.substr(0, received.size() - 2);
    return !EndsAsSent(completed) && fits(completed);
}

}  // namespace fuzzsupport
