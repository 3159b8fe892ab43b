// The IMAP command parser: what it makes of client input, whole and split at every byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imap/CommandParser.h"

namespace {

std::string Render(const imap::Value& value)
{
    switch (value.kind) {
    case imap::Value::Kind::Atom:
        return value.text;
    case imap::Value::Kind::String:
        return "\"" + value.text + "\"";
    case imap::Value::Kind::List: {
        std::string text = "(";
        for (const imap::Value& item : value.items)
            text += (text.size() > 1 ? " " : "") + Render(item);
        return text + ")";
    }
    }
    return {};
}

// Every event the parser gives, one per line: "tag NAME args", "+", "raw: ...", "ERR tag text".
std::string Drain(imap::CommandParser& parser)
{
    std::string out;
    for (;;) {
        imap::CommandParser::Event event = parser.Next();
        using Kind = imap::CommandParser::Event::Kind;
        switch (event.kind) {
        case Kind::None:
            return out;
        case Kind::Command:
            out += event.command.tag + " " + event.command.name;
            for (const imap::Value& arg : event.command.args)
                out += " " + Render(arg);
            out += "\n";
            break;
        case Kind::Continue:
            out += "+\n";
            break;
        case Kind::RawLine:
            out += "raw: " + event.line + "\n";
            break;
        case Kind::Error:
            out += std::string(event.fatal ? "FATAL " : event.tooBig ? "TOOBIG " : "ERR ") + event.tag + " " +
                   event.text + "\n";
            break;
        }
    }
}

imap::ParserLimits SmallLimits()
{
    imap::ParserLimits limits;
    limits.maxLine = 70;
    limits.maxLiteral = 10;
    limits.maxCommand = 30;
    limits.maxDepth = 3;
    return limits;
}

struct Case {
    const char* input;
    const char* events;
};

const Case kCases[] = {
    {"a1 NOOP\r\n", "a1 NOOP\n"},
    {"a1 noop\n", "a1 NOOP\n"},  // a bare LF ends a line too, and names are upper-cased
    {"\r\na2 LOGIN joe \"p w\\\"x\\\\\"\r\n", "a2 LOGIN joe \"p w\"x\\\"\n"},
    {"t FETCH 1:*,4 (FLAGS BODY.PEEK[HEADER.FIELDS (From To)]<0.100>)\r\n",
     "t FETCH 1:*,4 (FLAGS BODY.PEEK[HEADER.FIELDS (From To)]<0.100>)\n"},
    {"t STORE 2 +FLAGS (\\Seen \\Deleted $Junk)\r\n", "t STORE 2 +FLAGS (\\Seen \\Deleted $Junk)\n"},
    {"t LIST \"\" %\r\n", "t LIST \"\" %\n"},
    {"t X (a (b ()) c) NIL\r\n", "t X (a (b ()) c) NIL\n"},
    // Literals: the synchronizing one asks for the go-ahead, the non-synchronizing one does not;
    // a literal may hold line ends, and the command goes on after it.
    {"a APPEND INBOX {5}\r\nab\r\nc (x)\r\n", "+\na APPEND INBOX \"ab\r\nc\" (x)\n"},
    {"a LOGIN {3+}\r\njoe {2+}\r\npw\r\n", "a LOGIN \"joe\" \"pw\"\n"},
    {"a LOGIN {0}\r\n {1}\r\nx\r\n", "+\n+\na LOGIN \"\" \"x\"\n"},
    // Bad input: each refused with the tag when there is one, and the next command read.
    {"NOOP\r\nb NOOP\r\n", "ERR * Missing tag\nb NOOP\n"},
    {"a+ NOOP\r\n", "ERR * Missing tag\n"},
    {"a (NOOP)\r\n", "ERR a Missing command\n"},
    {"a X (b\r\nc NOOP\r\n", "ERR a Unclosed list\nc NOOP\n"},
    {"a X b)\r\n", "ERR a Unexpected )\n"},
    {"a X \"open\r\n", "ERR a Unterminated quoted string\n"},
    {"a X \"\\n\"\r\n", "ERR a Bad escape in quoted string\n"},
    {"a X {3} y\r\n", "ERR a Bad literal\n"},
    {"a X {z}\r\n", "ERR a Bad literal size\n"},
    {"a X [b\r\n", "ERR a Bad atom\n"},
    {"a X \x01\r\n", "ERR a Bad atom\n"},
    {"a X ((((x))))\r\n", "ERR a Lists nested too deep\n"},
    // The limits, checked when the size is read: the literal's bytes are never waited for.
    {"a APPEND INBOX {11}\r\nb NOOP\r\n", "TOOBIG a Literal too large\nb NOOP\n"},
    {"a APPEND INBOX {11+}\r\nb NOOP\r\n", "FATAL a Literal too large\n"},
    {"a X {10}\r\n0123456789 {10}\r\n", "+\nTOOBIG a Literal too large\n"},
    {"a X 01234567890123456789012345678901234567890123456789012345678901234567890\r\nb NOOP\r\n", "FATAL * Line too long\n"},
};

TEST(CommandParserTest, ReadsEachCaseTheSameWholeOrSplitAtAnyByte)
{
    for (const Case& c : kCases) {
        const std::string input = c.input;
        imap::CommandParser whole(SmallLimits());
        whole.Feed(input);
        EXPECT_EQ(Drain(whole), c.events) << input;
        for (std::size_t cut = 1; cut < input.size(); ++cut) {
            imap::CommandParser split(SmallLimits());
            split.Feed(input.substr(0, cut));
            std::string events = Drain(split);
            split.Feed(input.substr(cut));
            events += Drain(split);
            EXPECT_EQ(events, c.events) << input << " cut at " << cut;
        }
        imap::CommandParser bytes(SmallLimits());
        std::string events;
        for (const char ch : input) {
            bytes.Feed(std::string(1, ch));
            events += Drain(bytes);
        }
        EXPECT_EQ(events, c.events) << input << " byte by byte";
    }
}

TEST(CommandParserTest, EndlessLineIsRefusedOnceItPassesTheLimitWithoutAnEnd)
{
    imap::CommandParser parser(SmallLimits());
    for (int i = 0; i < 6; ++i)
        parser.Feed("a X xxxxxxxxxx");
    EXPECT_EQ(Drain(parser), "FATAL * Line too long\n");
    parser.Feed("more\r\nb NOOP\r\n");
    EXPECT_EQ(Drain(parser), "");  // nothing is read after a fatal error
    EXPECT_EQ(parser.Buffered(), 0u);
}

TEST(CommandParserTest, RawLineIsHandedOverAsItIsAndThenCommandsAgain)
{
    imap::CommandParser parser;
    parser.Feed("a IDLE\r\n");
    EXPECT_EQ(Drain(parser), "a IDLE\n");
    parser.ExpectRawLine();
    parser.Feed("DONE (not a \"command\"\r\nb NOOP\r\n");
    EXPECT_EQ(Drain(parser), "raw: DONE (not a \"command\"\nb NOOP\n");
}

}  // namespace
