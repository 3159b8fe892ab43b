/*
 * Turns a byte stream into events by switching between two modes: in line mode Next cuts one line
 * out of the buffer and parses it, in literal mode it passes on a counted number of bytes
 * untouched. The first line of a command gives ParseLine its tag and name, and ParseArguments
 * reads what follows. A literal ends its line, so the command carries on in the next one, with its
 * open lists and counts kept in members between lines. Next can therefore stop wherever the bytes
 * run out and resume when more have been fed.
 */
#include "imap/CommandParser.h"

#include <algorithm>
#include <charconv>

#include "mail/AsciiCase.h"

namespace imap {

namespace {

// Characters that end an atom outside brackets; controls and 8-bit bytes are refused.
bool IsAtomChar(char c)
{
    const auto u = static_cast<unsigned char>(c);
    // Backslash, "*", "%" and "]" pass, so "\Seen" is read as one atom.
    return u > 0x20 && u < 0x7F && c != '(' && c != ')' && c != '{' && c != '"';
}

// A tag is an atom without "+" (and without the list wildcards, which no client puts in one).
bool IsTagChar(char c)
{
    return IsAtomChar(c) && c != '+' && c != '*' && c != '%' && c != ']';
}

}  // namespace

// Forgets the command but not the input: m_input, m_consumed and m_rawLine stay, so bytes already
// buffered behind a finished or refused command are read next.
void CommandParser::Reset()
{
    m_started = false;
    m_command = Command{};
    m_open.clear();
    m_literalLeft = 0;
    m_literalSink = nullptr;
    m_commandBytes = 0;
    m_values = 0;
    m_mode = Mode::Line;
}

void CommandParser::Compact()
{
    // Read bytes are dropped once they are the larger part, so that a long session costs no
    // more memory than its largest piece of input.
    if (m_consumed > 4096 && m_consumed * 2 > m_input.size()) {
        m_input.erase(0, m_consumed);
        m_consumed = 0;
    }
}

CommandParser::Event CommandParser::MakeError(std::string text, bool tooBig, bool fatal)
{
    Event event;
    event.kind = Event::Kind::Error;
    // Taken before Reset below, which empties the command and its tag.
    event.tag = m_started ? m_command.tag : "*";
    event.text = std::move(text);
    event.tooBig = tooBig;
    event.fatal = fatal;
    if (fatal) {
        m_mode = Mode::Dead;
        m_input.clear();
        m_consumed = 0;
    } else {
        Reset();
    }
    return event;
}

CommandParser::Event CommandParser::Next()
{
    for (;;) {
        Compact();
        if (m_mode == Mode::Dead)
            return {};
        if (m_mode == Mode::Literal) {
            // With 10 bytes due and 4 buffered this takes 4, leaves 6 and waits. A literal of size
            // 0 takes nothing and goes straight back to line mode. A sink may therefore be given
            // an empty piece.
            const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(m_literalLeft, Buffered()));
            if (m_literalSink) {
                m_literalSink->Write(std::string_view(m_input).substr(m_consumed, take));
            } else {
                // The last value here is the empty string that ParseArguments pushed when it read
                // the literal's size; nothing else is added until the literal is complete.
                std::vector<Value>& into = m_open.size() > 1 ? m_open.back().items : m_command.args;
                into.back().text.append(m_input, m_consumed, take);
            }
            m_consumed += take;
            m_literalLeft -= take;
            if (m_literalLeft > 0)
                return {};
            m_literalSink = nullptr;
            m_mode = Mode::Line;  // the command goes on in the line after the literal
            continue;
        }
        const std::size_t end = m_input.find('\n', m_consumed);
        if (end == std::string::npos) {
            // Full leaves room for a "\r" after the longest line: at maxLine 65536, 65537 bytes
            // without "\n" may still become a good line, while 65538 cannot.
            if (Full())
                return MakeError("Line too long", true, true);
            return {};
        }
        // A view into m_input. Moving m_consumed leaves the bytes where they are, and Compact,
        // which erases them, runs only at the top of the loop, when the line is done with.
        std::string_view line(m_input.data() + m_consumed, end - m_consumed);
        m_consumed = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.size() > m_limits.maxLine)
            return MakeError("Line too long", true, true);
        // Tested before the empty-line rule and the parser, so that an empty line is handed over
        // as well. The flag serves for one line.
        if (m_rawLine) {
            m_rawLine = false;
            Event event;
            event.kind = Event::Kind::RawLine;
            event.line = std::string(line);
            return event;
        }
        if (!m_started && line.empty())
            continue;  // an empty line between commands says nothing
        Event error;
        switch (ParseLine(line, error)) {
        case LineResult::Error:
            return error;
        case LineResult::AwaitLiteral:
            if (m_syncLiteral) {  // the client waits for the go-ahead
                Event go;
                go.kind = Event::Kind::Continue;
                return go;
            }
            continue;
        case LineResult::Done: {
            Event event;
            event.kind = Event::Kind::Command;
            event.command = std::move(m_command);
            Reset();
            return event;
        }
        }
    }
}

CommandParser::LineResult CommandParser::ParseLine(std::string_view line, Event& error)
{
    // The 2 stands for the line end, counted as "\r\n" even where the client sent a bare "\n".
    m_commandBytes += line.size() + 2;
    std::size_t pos = 0;
    // After a literal m_started is still set, so the whole line, from position 0, goes to the
    // arguments.
    if (!m_started) {
        while (pos < line.size() && IsTagChar(line[pos]))
            ++pos;
        if (pos == 0 || pos >= line.size() || line[pos] != ' ') {
            error = MakeError("Missing tag");
            return LineResult::Error;
        }
        m_command.tag = std::string(line.substr(0, pos));
        // From here on errors carry the client's tag; the one above, raised before this, goes out
        // with "*".
        m_started = true;
        const std::size_t nameStart = ++pos;
        while (pos < line.size() && IsAtomChar(line[pos]))
            ++pos;
        if (pos == nameStart || (pos < line.size() && line[pos] != ' ')) {
            error = MakeError("Missing command");
            return LineResult::Error;
        }
        for (const char c : line.substr(nameStart, pos - nameStart))
            m_command.name += mail::UpperAscii(c);
        m_open.assign(1, Value{Value::Kind::List, {}, {}});  // the root stands for the arguments
    }
    return ParseArguments(line, pos, error);
}

CommandParser::LineResult CommandParser::ParseArguments(std::string_view line, std::size_t pos, Event& error)
{
    // Where the next value belongs: the innermost open list, or the command's arguments when only
    // the root is left. It has to be asked again after each push or pop on m_open.
    auto into = [this]() -> std::vector<Value>& { return m_open.size() > 1 ? m_open.back().items : m_command.args; };
    auto fail = [&](std::string text) {
        error = MakeError(std::move(text));
        return LineResult::Error;
    };
    while (pos < line.size()) {
        const char c = line[pos];
        // Counted at a value's first character, with spaces and ")" free: "(a b)" costs 3, the
        // list and its two atoms.
        if (c != ' ' && c != ')' && ++m_values > m_limits.maxValues) {
            error = MakeError("Too many arguments", true);
            return LineResult::Error;
        }
        if (c == ' ') {
            ++pos;
        } else if (c == '(') {
            // The root is in m_open too, so with maxDepth 32 the 32nd nested list finds a size of
            // 32 and opens, and the 33rd is refused.
            if (m_open.size() > m_limits.maxDepth)
                return fail("Lists nested too deep");
            m_open.push_back(Value{Value::Kind::List, {}, {}});
            ++pos;
        } else if (c == ')') {
            if (m_open.size() <= 1)
                return fail("Unexpected )");
            // Taken off the stack before into() is called, so that it lands in its parent and not
            // in itself.
            Value closed = std::move(m_open.back());
            m_open.pop_back();
            into().push_back(std::move(closed));
            ++pos;
        } else if (c == '"') {
            std::string text;
            ++pos;
            bool closed = false;
            while (pos < line.size()) {
                char d = line[pos++];
                if (d == '"') {
                    closed = true;
                    break;
                }
                if (d == '\\') {
                    if (pos >= line.size() || (line[pos] != '\\' && line[pos] != '"'))
                        return fail("Bad escape in quoted string");
                    d = line[pos++];
                }
                text += d;
            }
            if (!closed)
                return fail("Unterminated quoted string");
            into().push_back(Value{Value::Kind::String, std::move(text), {}});
        } else if (c == '{') {
            // "{n}" or "{n+}", and it ends the line.
            const std::size_t close = line.find('}', pos);
            // The brace must be the line's last character. A missing one gives npos, which fails
            // the same test.
            if (close != line.size() - 1)
                return fail("Bad literal");
            std::string_view size = line.substr(pos + 1, close - pos - 1);
            const bool nonSync = !size.empty() && size.back() == '+';
            if (nonSync)
                size.remove_suffix(1);
            std::uint64_t n = 0;
            const auto [end, ec] = std::from_chars(size.data(), size.data() + size.size(), n);
            // For "{12+}" the "+" is gone by now and "12" gives 12. Trailing characters leave end
            // short of the size's end, and a number too big for 64 bits sets ec.
            if (size.empty() || ec != std::errc() || end != size.data() + size.size())
                return fail("Bad literal size");
            // Asked before the size is judged, because the answer decides which limit applies. The
            // command passed holds the arguments before this literal, but not lists that are still
            // open.
            m_literalSink = m_router ? m_router(m_command, m_open.size() == 1) : nullptr;
            // The single-literal limit is tested first, which keeps an enormous n out of the sum
            // after it, where it could wrap.
            const bool tooLarge = m_literalSink ? n > m_limits.maxSpooledLiteral
                                                : n > m_limits.maxLiteral || m_commandBytes + n > m_limits.maxCommand;
            if (tooLarge) {
                error = MakeError("Literal too large", true, nonSync);
                return LineResult::Error;
            }
            if (!m_literalSink)
                m_commandBytes += n;
            // Pushed empty now, so that Next has a value to append to; for a spooled literal it
            // stays empty and only marks the place.
            into().push_back(Value{Value::Kind::String, {}, {}, m_literalSink != nullptr});
            m_literalLeft = n;
            m_mode = Mode::Literal;
            m_syncLiteral = !nonSync;
            return LineResult::AwaitLiteral;
        } else {
            // An atom; inside brackets anything goes but the line's end.
            const std::size_t start = pos;
            int depth = 0;
            // In "BODY[A B]<0.5>" the space is read at depth 1 and kept, while one after ">" is at
            // depth 0 and ends the atom. A "]" at depth 0 is an ordinary character.
            while (pos < line.size()) {
                const char d = line[pos];
                if (d == '[')
                    ++depth;
                else if (d == ']' && depth > 0)
                    --depth;
                else if (depth == 0 && !IsAtomChar(d))
                    break;
                else if (depth > 0 && static_cast<unsigned char>(d) < 0x20)
                    break;
                ++pos;
            }
            // A control or 8-bit byte where a value should begin stops the loop at once, with pos
            // still at start.
            if (pos == start || depth != 0)
                return fail("Bad atom");
            into().push_back(Value{Value::Kind::Atom, std::string(line.substr(start, pos - start)), {}});
        }
    }
    // Not reached when the line ended in a literal, so a list may stay open across it, as in "(a
    // {3}".
    if (m_open.size() > 1)
        return fail("Unclosed list");
    return LineResult::Done;
}

}  // namespace imap
