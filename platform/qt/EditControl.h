// A read-only multi-line edit control showing a log: no word wrap, a vertical scroll bar, bytes
// shown as UTF-8 where valid and Latin-1 where not. CR LF, a lone CR and a lone LF each break the
// line. It keeps at most the last kMaxLines lines, dropping the oldest, so a long run stays
// bounded in memory and an append costs the same however long the log is. While the control is
// not on screen (the log window is normally hidden) appends only collect the bytes: laying out
// text nobody sees cost most of a busy service's time. They reach the text when it is shown or
// asked for.
#pragma once

#include <string>
#include <string_view>

#include <QPlainTextEdit>

namespace platform {

class EditControl final : public QPlainTextEdit {
public:
    static constexpr int kMaxLines = 10'000;

    explicit EditControl(QWidget* parent);

    // Removes any selection and inserts the bytes at the end of the text, leaving the caret
    // behind them and the view scrolled to it; the insertion cannot be undone.
    void AppendBytes(std::string_view bytes);
    void SetBytes(std::string_view bytes);

    // The number of lines as an edit control counts them: the empty text is one line, one
    // entry ending in a line break makes two.
    int LineCount();

    // The shown text in UTF-8, each line break written as CR LF.
    std::string Text();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Inserts the collected bytes into the text.
    void Flush();
    void Insert(std::string_view bytes);

    // Bytes appended while the control was not visible; at most kMaxPendingBytes.
    std::string m_pending;
    static constexpr std::size_t kMaxPendingBytes = 1024 * 1024;

    // A CR at the end of the last insertion followed by an LF at the start of the next is one
    // line break, as if the two had arrived together.
    bool m_bEndsInCR = false;
};

}  // namespace platform
