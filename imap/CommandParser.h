// Reads IMAP commands from the bytes a client sends, in whatever pieces they arrive: a tag, a
// command name and its arguments as a tree of atoms, strings (quoted or literal) and lists.
// A literal's size is checked against the limits when its "{n}" is read, before any of its bytes:
// a synchronizing one too large is refused (the client sends nothing more of that command), a
// non-synchronizing one too large ends the conversation, since its bytes are on their way.
// Brackets belong to the atom they are in, spaces and parentheses included, so that
// "BODY.PEEK[HEADER.FIELDS (From To)]<0.100>" is one atom for the FETCH parser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace imap {

struct Value {
    enum class Kind { Atom, String, List };
    Kind kind = Kind::Atom;
    std::string text;           // an atom's characters or a string's bytes
    std::vector<Value> items;   // a list's members
    bool spooled = false;       // a literal whose bytes went to a LiteralSink, not into `text`

    bool IsAtom() const { return kind == Kind::Atom; }
    bool IsString() const { return kind == Kind::String; }
    bool IsList() const { return kind == Kind::List; }
    // An atom or a string: what the grammar calls an astring.
    bool IsAstring() const { return kind != Kind::List; }
};

struct Command {
    std::string tag;
    std::string name;  // upper-cased
    std::vector<Value> args;
};

// What one command may take of memory before it runs, whoever sends it (before a login too).
// The sizes are those of a common server's command line: no client's command comes near them
// but an appended message, which goes to a LiteralSink.
struct ParserLimits {
    std::size_t maxLine = 64 * 1024;         // one line, its literals not counted
    std::uint64_t maxLiteral = 64 * 1024;    // one literal
    std::uint64_t maxCommand = 256 * 1024;   // a whole command, literals included
    std::size_t maxDepth = 32;               // lists within lists
    // Atoms, strings and lists in one command: each costs far more memory than the two bytes
    // it can be written in.
    std::size_t maxValues = 16 * 1024;
    // A literal handed to a LiteralSink (a message being appended), which is never held in
    // memory and counts towards neither limit above.
    std::uint64_t maxSpooledLiteral = 256 * 1024 * 1024;
};

// Takes the bytes of a literal, in order and in pieces of any size, as they arrive.
class LiteralSink {
public:
    virtual ~LiteralSink() = default;
    virtual void Write(std::string_view bytes) = 0;
};

class CommandParser {
public:
    struct Event {
        enum class Kind {
            None,      // more bytes are needed
            Command,   // a whole command
            Continue,  // a synchronizing literal was accepted: the client waits for "+"
            RawLine,   // the line asked for by ExpectRawLine
            Error,     // a command that cannot be read: answer `tag` (or "*") with `text`
        };
        Kind kind = Kind::None;
        Command command;
        std::string line;     // RawLine
        std::string tag;      // Error: the command's tag when it was read, otherwise "*"
        std::string text;     // Error: what was wrong
        bool tooBig = false;  // Error: a literal or command over the limits
        bool fatal = false;   // Error: the input cannot be followed any more; end the conversation
    };

    // Asked when a literal's "{n}" has been read, with the command read so far and whether the
    // literal is an argument of its own (not inside a list): where its bytes go, or null to keep
    // them in the command.
    using LiteralRouter = std::function<LiteralSink*(const Command& partial, bool topLevel)>;

    explicit CommandParser(ParserLimits limits = {}, LiteralRouter router = {})
        : m_limits(limits), m_router(std::move(router))
    {
    }

    // Takes the next bytes from the client; they are read by Next.
    void Feed(std::string_view bytes)
    {
        if (m_mode != Mode::Dead)
            m_input.append(bytes.data(), bytes.size());
    }
    // What one call to Next makes of the bytes: at most one event. After a fatal error it only
    // gives None.
    Event Next();
    // The next line is handed over as it is (IDLE's DONE, an AUTHENTICATE response).
    void ExpectRawLine() { m_rawLine = true; }
    // Bytes fed and not yet read.
    std::size_t Buffered() const { return m_input.size() - m_consumed; }
    // More is buffered than the longest line with its line end, so the caller can stop reading
    // from the network; a line still without its end then is too long, and Next says so.
    bool Full() const { return Buffered() > m_limits.maxLine + 1; }

private:
    enum class Mode { Line, Literal, Dead };
    enum class LineResult { Done, AwaitLiteral, Error };

    LineResult ParseLine(std::string_view line, Event& error);
    LineResult ParseArguments(std::string_view line, std::size_t pos, Event& error);
    Event MakeError(std::string text, bool tooBig = false, bool fatal = false);
    void Reset();
    void Compact();

    ParserLimits m_limits;
    LiteralRouter m_router;
    LiteralSink* m_literalSink = nullptr;  // where the literal being read goes, if not into memory
    std::string m_input;
    std::size_t m_consumed = 0;
    Mode m_mode = Mode::Line;
    bool m_rawLine = false;
    // The command being read, kept across the lines and literals it spans.
    bool m_started = false;
    Command m_command;
    std::vector<Value> m_open;  // lists still open; the innermost last
    std::uint64_t m_literalLeft = 0;
    bool m_syncLiteral = false;  // the literal being read waits for the go-ahead
    std::uint64_t m_commandBytes = 0;
    std::size_t m_values = 0;  // of the command being read
};

}  // namespace imap
