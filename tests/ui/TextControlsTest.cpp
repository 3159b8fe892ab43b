// The text controls: how bytes become characters, how the log's edit control breaks and counts
// lines and bounds its length, and how static texts treat ampersands.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/qt/ByteText.h"
#include "platform/qt/EditControl.h"
#include "platform/qt/StaticText.h"

namespace {

// Well-formed sequences become one character, while every byte outside one becomes the character
// of its own value, so no byte is lost.
TEST(DecodeBytes, ValidUtf8AsCharactersEveryOtherByteAsLatin1)
{
    struct Row {
        const char* name;
        std::string bytes;
        std::u16string expected;
    };
    // The overlong, surrogate and out-of-range rows have the bit pattern of UTF-8 but stand for
    // values it forbids: C0 AF would be a slash, ED A0 80 would be U+D800 and F4 90 80 80 would be
    // U+110000. Each must therefore come out byte by byte. The zero byte row gives its length, as
    // the literal would otherwise end at the zero.
    const Row rows[] = {
        {"ascii", "HELO x", u"HELO x"},
        {"two-byte sequence", "caf\xC3\xA9", u"caf\u00E9"},
        {"three-byte sequence", "\xE2\x82\xAC 5", u"\u20AC 5"},
        {"four-byte sequence", "\xF0\x9F\x93\xAC", u"\U0001F4EC"},
        {"lone Latin-1 byte", "caf\xE9!", u"caf\u00E9!"},
        {"truncated sequence at the end", "x\xC3", u"x\u00C3"},
        {"lead byte followed by ascii", "\xC3(", u"\u00C3("},
        {"overlong form", "\xC0\xAF", u"\u00C0\u00AF"},
        {"encoded surrogate", "\xED\xA0\x80", u"\u00ED\u00A0\u0080"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", u"\u00F4\u0090\u0080\u0080"},
        {"valid after invalid", "\xFF\xC3\xA9", u"\u00FF\u00E9"},
        {"zero byte kept", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(platform::DecodeBytes(row.bytes), QString::fromStdU16String(row.expected)) << row.name;
    }
}

TEST(EditControl, BreaksLinesAtCrLfLoneCrAndLoneLfAndCountsThem)
{
    struct Row {
        const char* name;
        std::vector<std::string> appends;
        std::string expectedText;  // each break shown as CR LF
        int expectedLines;
    };
    // The line count is the number of breaks plus one, so the empty log has one line and three
    // breaks make four. The split rows check that a CR at the end of one append joins an LF that
    // starts the next: "a\r" and "\nb" hold one break, not two.
    const Row rows[] = {
        {"empty log", {}, "", 1},
        {"one entry ending in CR LF", {"[Connected] 1.2.3.4\r\n"}, "[Connected] 1.2.3.4\r\n", 2},
        {"text without a break", {"> 250 OK"}, "> 250 OK", 1},
        {"each kind of break", {"a\r\nb\rc\nd"}, "a\r\nb\r\nc\r\nd", 4},
        {"LF CR is two breaks", {"a\n\rb"}, "a\r\n\r\nb", 3},
        {"CR LF split between two appends", {"a\r", "\nb"}, "a\r\nb", 2},
        {"CR then CR LF across appends", {"a\r", "\r\nb"}, "a\r\n\r\nb", 3},
        {"LF at the start of a log is a break", {"\nb"}, "\r\nb", 2},
        {"entries follow each other", {"- one\r\n", "- two\r\n"}, "- one\r\n- two\r\n", 3},
    };
    for (const Row& row : rows) {
        // Each row gets a new control, because a CR left at the end of one row would change how
        // the next row starts.
        platform::EditControl edit(nullptr);
        for (const std::string& bytes : row.appends)
            edit.AppendBytes(bytes);
        EXPECT_EQ(edit.Text(), row.expectedText) << row.name;
        EXPECT_EQ(edit.LineCount(), row.expectedLines) << row.name;
    }
}

// After "a\r" the control still has to swallow an LF that may follow. Emptying the text must end
// that state too, or the LF of "\nb" would be taken for the second half of a break that is no
// longer there.
TEST(EditControl, ClearingForgetsAPendingCr)
{
    platform::EditControl edit(nullptr);
    edit.AppendBytes("a\r");
    edit.SetBytes("");
    EXPECT_EQ(edit.LineCount(), 1);
    edit.AppendBytes("\nb");
    EXPECT_EQ(edit.Text(), "\r\nb");
}

TEST(EditControl, AppendsAtTheEndWhateverTheUserSelected)
{
    platform::EditControl edit(nullptr);
    edit.AppendBytes("first\r\nsecond\r\n");
    // textCursor() returns a copy, so the selection takes effect only once setTextCursor() hands
    // it back. Positions 0 to 3 select "fir", which an insertion at the user's cursor would
    // overwrite.
    QTextCursor selection = edit.textCursor();
    selection.setPosition(0);
    selection.setPosition(3, QTextCursor::KeepAnchor);
    edit.setTextCursor(selection);

    edit.AppendBytes("third\r\n");

    EXPECT_EQ(edit.Text(), "first\r\nsecond\r\nthird\r\n");
    // The append also drops the selection and leaves the cursor behind the new text.
    EXPECT_FALSE(edit.textCursor().hasSelection());
    EXPECT_TRUE(edit.textCursor().atEnd());
}

TEST(EditControl, KeepsTheLastLinesAndDropsTheOldest)
{
    platform::EditControl edit(nullptr);
    const int entries = platform::EditControl::kMaxLines + 5;
    for (int i = 1; i <= entries; ++i)
        edit.AppendBytes("line " + std::to_string(i) + "\r\n");

    EXPECT_EQ(edit.LineCount(), platform::EditControl::kMaxLines);
    // 10,005 entries and the empty line after the last make 10,006 lines: the first six went.
    const std::string text = edit.Text();
    EXPECT_EQ(text.substr(0, text.find("\r\n")), "line 7");
    EXPECT_EQ(text.substr(text.size() - 12), "line 10005\r\n");
}

TEST(StaticText, AmpersandsFollowTheNoPrefixStyle)
{
    struct Row {
        const char* name;
        bool bNoPrefix;
        const char* text;
        QString shown;  // what QLabel is given
    };
    const Row rows[] = {
        {"no prefix: shown as it is", true, "Tom & Jerry <x>", QStringLiteral("Tom & Jerry <x>")},
        {"mnemonic letter underlined", false, "&Copyright", QStringLiteral("<u>C</u>opyright")},
        {"double ampersand is one", false, "A && B", QStringLiteral("A &amp; B")},
        {"markup characters escaped", false, "<b>", QStringLiteral("&lt;b&gt;")},
        {"trailing ampersand dropped", false, "x&", QStringLiteral("x")},
    };
    for (const Row& row : rows) {
        platform::StaticText label(row.bNoPrefix, nullptr);
        label.SetText(row.text);
        // Text() returns what was set, ampersands included, in either style; only what is shown
        // differs.
        EXPECT_EQ(label.Text(), row.text) << row.name;
        if (row.bNoPrefix)
            EXPECT_EQ(label.text(), row.shown) << row.name;
        else
            EXPECT_EQ(platform::MnemonicToRichText(QString::fromUtf8(row.text)), row.shown) << row.name;
    }
}

}  // namespace
