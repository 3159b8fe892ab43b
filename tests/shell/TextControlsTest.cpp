// The text controls: how bytes become characters, how the log's view breaks and counts lines,
// shows them and lets them be selected, and how static texts treat ampersands.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMouseEvent>
#include <QScrollBar>
#include <QThread>

#include "shell/ByteText.h"
#include "shell/LogView.h"
#include "shell/StaticText.h"

namespace {

// Feeds bytes to the decoder, the log view and the static text, and compares the text that comes
// out. The log view tests first check the stored text, which changes at once on an append, then
// the shown state, which follows from the event loop. ShownLog serves the latter: it shows a view,
// runs the loop until the scroll position matches the log, and sends mouse events to the viewport.
TEST(DecodeBytes, ValidUtf8AsCharactersEveryOtherByteAsLatin1)
{
    struct Row {
        const char* name;
        std::string bytes;
        std::u16string expected;
    };
    // A sequence that is not valid UTF-8 is not replaced as a whole: each of its bytes becomes one
    // Latin-1 character, so ED A0 80 gives three. Decoding resumes right after a bad byte, which
    // keeps the "(" behind C3. The row with a zero byte passes its length, as a plain literal
    // would end at the zero.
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
        EXPECT_EQ(shell::DecodeBytes(row.bytes), QString::fromStdU16String(row.expected)) << row.name;
    }
}

TEST(LogView, BreaksLinesAtCrLfLoneCrAndLoneLfAndCountsThem)
{
    struct Row {
        const char* name;
        std::vector<std::string> appends;
        std::string expectedText;  // each break shown as CR LF
        int expectedLines;
    };
    // The line count is the number of breaks plus one, so an empty log has one line. A CR counts
    // as a break at once, and an LF that opens the next append belongs to it: "a\r" then "\nb"
    // gives two lines, not three.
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
        {"bytes shown as UTF-8 or Latin-1", {"caf\xC3\xA9 caf\xE9"}, "caf\xC3\xA9 caf\xC3\xA9", 1},
    };
    for (const Row& row : rows) {
        shell::LogView view(nullptr);
        for (const std::string& bytes : row.appends)
            view.AppendBytes(bytes);
        EXPECT_EQ(view.Text(), row.expectedText) << row.name;
        EXPECT_EQ(view.LineCount(), row.expectedLines) << row.name;
    }
}

TEST(LogView, ClearingForgetsAPendingCr)
{
    shell::LogView view(nullptr);
    view.AppendBytes("a\r");
    // Must also drop the memory of the trailing CR. Otherwise the next LF would be taken for its
    // second half, and the text would be "b" without a break.
    view.SetBytes("");
    EXPECT_EQ(view.LineCount(), 1);
    view.AppendBytes("\nb");
    EXPECT_EQ(view.Text(), "\r\nb");
}

// A shown log of `lines` entries "line N", laid out on the offscreen screen.
struct ShownLog {
    shell::LogView view{nullptr};

    explicit ShownLog(int lines)
    {
        // Sized before it is shown, so that the number of rows in view is settled when the tests
        // compare it with the scroll range.
        view.resize(300, 200);
        for (int i = 0; i < lines; ++i)
            view.AppendBytes("line " + std::to_string(i) + "\r\n");
        view.show();
        QApplication::processEvents();
    }

    // Runs the event loop until the view has caught up with the log (bounded).
    bool RunUntilShowingTheEnd()
    {
        // Up to 500 passes of about 15 ms each, so a view that never catches up fails after some
        // seconds instead of hanging.
        for (int pass = 0; pass < 500 && !ShowsTheEnd(); ++pass) {
            QApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(5);
        }
        return ShowsTheEnd();
    }

    bool ShowsTheEnd() const
    {
        // The highest scroll position, zero when all lines fit: 101 lines with 12 rows in view
        // give 89. TopLine is a line number, not a scroll position, so FirstLine is added before
        // the two are compared.
        const int maximum = std::max(0, view.LineCount() - view.RowsInView());
        return view.TopLine() == view.Lines().FirstLine() + static_cast<std::uint64_t>(maximum) &&
               view.verticalScrollBar()->maximum() == maximum;
    }

    // Aims at the middle of a row, clear of the border between two lines. Rows count from the top
    // of the view, so row 0 is the log's first line only when scrolled to the top.
    QPoint PointOf(int row, int x) const
    {
        return QPoint(x, row * view.fontMetrics().lineSpacing() + view.fontMetrics().lineSpacing() / 2);
    }

    // `buttons` is the state after the event, hence NoButton for a release. sendEvent delivers at
    // once, so the selection can be checked right after the call.
    void Mouse(QEvent::Type type, QPoint point, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers = {})
    {
        QMouseEvent event(type, point, view.viewport()->mapToGlobal(point), Qt::LeftButton, buttons, modifiers);
        QApplication::sendEvent(view.viewport(), &event);
    }
};

TEST(LogView, ABurstOfEntriesIsShownWholeOnceTheLoopRuns)
{
    ShownLog log(10);
    ASSERT_TRUE(log.ShowsTheEnd());
    for (int i = 10; i < 5000; ++i)
        log.view.AppendBytes("line " + std::to_string(i) + "\r\n");
    // Entries are in the text at once; the screen catches up from the event loop.
    EXPECT_EQ(log.view.LineCount(), 5001);
    EXPECT_TRUE(log.RunUntilShowingTheEnd());
    // EndLine is one past the last line, and the last line is the empty one after the final break.
    // The newest entry is therefore two back.
    const std::uint64_t last = log.view.Lines().EndLine() - 2;
    EXPECT_EQ(log.view.Lines().Line(last), "line 4999");
}

TEST(LogView, AHiddenLogIsBroughtUpToDateOnlyWhenShown)
{
    ShownLog log(0);
    log.view.hide();
    for (int i = 0; i < 300; ++i)
        log.view.AppendBytes("line " + std::to_string(i) + "\r\n");
    // Several refresh intervals pass.
    for (int pass = 0; pass < 50; ++pass) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(10);
    }
    // The 300 entries far exceed the view, so a range still at zero shows that the hidden view was
    // not updated.
    EXPECT_EQ(log.view.verticalScrollBar()->maximum(), 0);
    log.view.show();
    EXPECT_TRUE(log.RunUntilShowingTheEnd());
}

TEST(LogView, FollowsTheEndUnlessScrolledAwayFromIt)
{
    ShownLog log(100);
    ASSERT_TRUE(log.RunUntilShowingTheEnd());
    log.view.verticalScrollBar()->setValue(3);
    // Kept as a line number, to check below that the same line stays on top while the range grows.
    const std::uint64_t top = log.view.TopLine();
    log.view.AppendBytes("more\r\n");
    // Looks at the scroll range only; ShowsTheEnd would also want the view at the end, which must
    // not happen here.
    const auto caughtUp = [&] { return log.view.verticalScrollBar()->maximum() == log.view.LineCount() - log.view.RowsInView(); };
    for (int pass = 0; pass < 500 && !caughtUp(); ++pass) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    EXPECT_TRUE(caughtUp());
    EXPECT_EQ(log.view.TopLine(), top);

    // Going back to the end turns following on again, so the next entry must scroll into view.
    log.view.verticalScrollBar()->setValue(log.view.verticalScrollBar()->maximum());
    log.view.AppendBytes("again\r\n");
    EXPECT_TRUE(log.RunUntilShowingTheEnd());
}

TEST(LogView, SelectsWithTheMouseAndKeepsTheSelectionWhileEntriesArrive)
{
    ShownLog log(3);
    log.view.verticalScrollBar()->setValue(0);
    QApplication::processEvents();
    // From the start of the first line to past the end of the second.
    log.Mouse(QEvent::MouseButtonPress, log.PointOf(0, 0), Qt::LeftButton);
    // x 250 is meant to lie right of the text, so that the selection stops at the end of the line
    // and takes no break after it.
    log.Mouse(QEvent::MouseMove, log.PointOf(1, 250), Qt::LeftButton);
    log.Mouse(QEvent::MouseButtonRelease, log.PointOf(1, 250), Qt::NoButton);
    // Selected lines are joined by a bare LF, whereas Text() gives CR LF.
    EXPECT_EQ(log.view.SelectedText(), QStringLiteral("line 0\nline 1"));

    log.view.AppendBytes("line 3\r\n");
    EXPECT_EQ(log.view.SelectedText(), QStringLiteral("line 0\nline 1"));
    EXPECT_EQ(log.view.Text(), "line 0\r\nline 1\r\nline 2\r\nline 3\r\n");

    // Shift+click extends it, into the third line.
    log.Mouse(QEvent::MouseButtonPress, log.PointOf(2, 250), Qt::LeftButton, Qt::ShiftModifier);
    log.Mouse(QEvent::MouseButtonRelease, log.PointOf(2, 250), Qt::NoButton, Qt::ShiftModifier);
    EXPECT_EQ(log.view.SelectedText(), QStringLiteral("line 0\nline 1\nline 2"));

    log.view.SelectAll();
    // The empty last line is selected too, hence the LF at the end.
    EXPECT_EQ(log.view.SelectedText(), QStringLiteral("line 0\nline 1\nline 2\nline 3\n"));
    log.view.CopySelection();
    EXPECT_EQ(QApplication::clipboard()->text(), log.view.SelectedText());
}

TEST(StaticText, AmpersandsFollowTheNoPrefixStyle)
{
    struct Row {
        const char* name;
        bool bNoPrefix;
        const char* text;
        QString shown;  // what QLabel is given
    };
    // `&` marks the next character and `&&` stands for one ampersand, which is then escaped
    // because the result is rich text. With bNoPrefix neither rule applies, and "<x>" stays
    // literal.
    const Row rows[] = {
        {"no prefix: shown as it is", true, "Tom & Jerry <x>", QStringLiteral("Tom & Jerry <x>")},
        {"mnemonic letter underlined", false, "&Copyright", QStringLiteral("<u>C</u>opyright")},
        {"double ampersand is one", false, "A && B", QStringLiteral("A &amp; B")},
        {"markup characters escaped", false, "<b>", QStringLiteral("&lt;b&gt;")},
        {"trailing ampersand dropped", false, "x&", QStringLiteral("x")},
    };
    for (const Row& row : rows) {
        shell::StaticText label(row.bNoPrefix, nullptr);
        label.SetText(row.text);
        // Text() gives back what was set, markers included, in both modes.
        EXPECT_EQ(label.Text(), row.text) << row.name;
        // Only the unprefixed case reads the label's own text; the other checks the conversion
        // function directly.
        if (row.bNoPrefix)
            EXPECT_EQ(label.text(), row.shown) << row.name;
        else
            EXPECT_EQ(shell::MnemonicToRichText(QString::fromUtf8(row.text)), row.shown) << row.name;
    }
}

}  // namespace
