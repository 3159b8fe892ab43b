// IMAP strings in responses, and the addresses and parameters that ENVELOPE and BODYSTRUCTURE
// list as the message has them.
#include <gtest/gtest.h>

#include "imap/EnvelopeAddress.h"
#include "imap/ImapString.h"
#include "imap/MimeParams.h"

namespace {

// Five quotes would take 12 characters as a quoted string, each escaped and two around them, but
// 10 as a literal: "{5}", the line end and the five bytes.
TEST(ImapString, QuotesWhatItCanAndSendsTheRestAsLiterals)
{
    // The literal's number counts bytes, so the two-byte letter in the fourth-letter name makes
    // {5}. The NUL row gives explicit lengths because a plain C string would end at the NUL.
    const std::pair<std::string, std::string> cases[] = {
        {"", "\"\""},
        {"plain text", "\"plain text\""},
        {"a \"b\" c\\", "\"a \\\"b\\\" c\\\\\""},
        {"\"\"\"\"\"", "{5}\r\n\"\"\"\"\""},  // past four escapes a literal is shorter
        {"line\r\nbreak", "{11}\r\nline\r\nbreak"},
        {"J\xC3\xB6rg", "{5}\r\nJ\xC3\xB6rg"},
        {std::string("nul\0", 4), std::string("{4}\r\nnul\0", 9)},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(imap::Quote(text), expected);
    std::string out;
    imap::AppendNString(out, std::nullopt);
    EXPECT_EQ(out, "NIL");
}

// Each address prints as name, route, mailbox and host. A group opens with its name in the mailbox
// place and a NIL host, and closes with four NILs. An address without a domain therefore gets an
// empty host instead of NIL, or it would read as a group's start.
TEST(EnvelopeAddress, ReadsMailboxesGroupsAndOddForms)
{
    const std::pair<const char*, const char*> cases[] = {
        {"a@b.example", "((NIL NIL \"a\" \"b.example\"))"},
        {"\"Doe, J.\" <j.doe@x.example> (work)", "((\"Doe, J.\" NIL \"j.doe\" \"x.example\"))"},
        {"=?UTF-8?Q?J=C3=B6rg?= M <j@x>", "((\"=?UTF-8?Q?J=C3=B6rg?= M\" NIL \"j\" \"x\"))"},
        {"John Q. Public <jqp@x>, (c) y@z", "((\"John Q. Public\" NIL \"jqp\" \"x\")(NIL NIL \"y\" \"z\"))"},
        {"<@relay.example,@r2:u@h>", "((NIL \"@relay.example,@r2\" \"u\" \"h\"))"},
        {"team: a@x, B <b@y>;, c@z",
         "((NIL NIL \"team\" NIL)(NIL NIL \"a\" \"x\")(\"B\" NIL \"b\" \"y\")(NIL NIL NIL NIL)(NIL NIL \"c\" \"z\"))"},
        {"Undisclosed recipients:;", "((NIL NIL \"Undisclosed recipients\" NIL)(NIL NIL NIL NIL))"},
        {"nodomain", "((NIL NIL \"nodomain\" \"\"))"},
        {"<broken, d@e", "((NIL NIL \"d\" \"e\"))"},
        {"", "NIL"},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(imap::FormatAddressList(imap::ReadAddressList(value)), expected) << value;
}

// Numbered pieces are joined by their number, not their position: x*1* comes first but gives "ab".
// The trailing star stays in the name and the percent codes stay undecoded. An entry without "="
// is dropped.
TEST(MimeParams, KeepsValuesAsWrittenAndJoinsSplitOnes)
{
    const imap::MimeParams params = imap::ReadMimeParams(
        "application/pdf; name*0=\"a very \"; name*1=long.pdf; filename*=utf-8''%E2%82%AC.pdf;\r\n"
        " q=\"with \\\"quotes\\\"; and semicolon\" ; junk; x*1*=b; x*0*=a");
    const imap::MimeParams expected = {
        {"name", "a very long.pdf"},
        {"filename*", "utf-8''%E2%82%AC.pdf"},
        {"q", "with \"quotes\"; and semicolon"},
        {"x*", "ab"},
    };
    EXPECT_EQ(params, expected);
    EXPECT_TRUE(imap::ReadMimeParams("text/plain").empty());
}

}  // namespace
