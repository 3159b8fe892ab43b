// The view of one log: a read-only, scrollable text of lines (no word wrap) that lays out and
// paints only the lines in view, so that its cost does not depend on how much the log holds or
// how fast it grows. Bytes show as UTF-8 where valid and Latin-1 where not.
//
// Every append goes into the log's text at once (LogText: bounded in lines and bytes, long
// lines cut); the screen catches up at most kRefreshesPerSecond times a second, a moment after
// the first entry since the last time, with everything that arrived meanwhile, and not at all
// while the view is not visible. The view follows the end
// of the log unless the user has scrolled away from it. Text is selected with the mouse
// (double-click: a word; Shift+click extends) or Ctrl+A, and copied with Ctrl+C or the context
// menu; a selection also goes to the X11 primary selection. The widget takes a custom context
// menu (Qt::CustomContextMenu) in place of its own.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include <QAbstractScrollArea>
#include <QString>
#include <QTimer>

#include "platform/LogText.h"

class QMenu;
class QTextLayout;

namespace shell {

class LogView final : public QAbstractScrollArea {
public:
    static constexpr int kRefreshesPerSecond = 10;

    explicit LogView(QWidget* parent);

    // Appends at the end whatever the user has selected; the selection stays where it was.
    void AppendBytes(std::string_view bytes);
    // Appends the pieces as one text, without joining them first.
    void AppendPieces(std::initializer_list<std::string_view> pieces);
    void SetBytes(std::string_view bytes);

    // The number of lines as an edit control counts them: the empty text is one line, one
    // entry ending in a line break makes two.
    int LineCount() const;
    // The whole text in UTF-8, each line break written as CR LF.
    std::string Text() const;

    bool HasSelection() const;
    // The selected text, lines joined by LF as the clipboard takes them.
    QString SelectedText() const;
    void SelectAll();
    void CopySelection() const;
    // Adds the text's own commands (Copy, Select All) to a context menu.
    void AddContextCommands(QMenu& menu);

    // What the screen shows now: the number of the top line and how many lines fit.
    std::uint64_t TopLine() const { return m_topLine; }
    int RowsInView() const;
    const platform::LogText& Lines() const { return m_text; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // A place in the text: a line number and a character position in its shown text.
    struct Position {
        std::uint64_t line = 0;
        int column = 0;
        auto operator<=>(const Position&) const = default;
    };

    void ScheduleRefresh();
    // Brings the scroll bars and the view up to date with the text.
    void Refresh();
    void OnScrolled(int value);
    QString LineText(std::uint64_t line) const;
    void LayOut(QTextLayout& layout) const;
    Position PositionAt(QPoint point) const;
    // The selection in order, clipped to the lines still kept; false when there is none.
    bool SelectionRange(Position& start, Position& end) const;
    int TextLeft() const;
    void UpdateHorizontalRange(qreal widestLine);

    platform::LogText m_text;
    QTimer m_refreshTimer;
    bool m_bRefreshDue = false;  // the timer runs: checked on every append, so kept at hand
    std::uint64_t m_topLine = 0;
    bool m_bFollowEnd = true;
    bool m_bAdjustingScroll = false;
    Position m_anchor;
    Position m_caret;
    bool m_bSelecting = false;
    qreal m_widestLine = 0;
};

}  // namespace shell
