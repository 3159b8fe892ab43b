/*
 * Shows a growing log by painting straight from its stored lines. Appended bytes enter m_text at
 * once and start a one-shot timer; Refresh then recomputes the scroll range, settles the top line
 * and asks for a repaint, which decodes and lays out the rows in view. Scroll bar values count
 * from the first line still kept, while m_topLine, m_anchor and m_caret hold line numbers, so a
 * line number can fall behind the text when old lines are dropped and has to be clamped or clipped
 * before use.
 */
#include "shell/LogView.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>

#include "platform/NestedLoop.h"
#include "shell/ByteText.h"

namespace shell {
namespace {

// 1000 / 10 gives 100 ms between the first append of a burst and its repaint.
constexpr int kRefreshIntervalMs = 1000 / LogView::kRefreshesPerSecond;
constexpr int kMarginPixels = 4;

}  // namespace

LogView::LogView(QWidget* parent) : QAbstractScrollArea(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setCursor(Qt::IBeamCursor);
    m_refreshTimer.setSingleShot(true);
    QObject::connect(&m_refreshTimer, &QTimer::timeout, this, [this] { Refresh(); });
    QObject::connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) { OnScrolled(value); });
    m_topLine = m_text.FirstLine();
}

void LogView::AppendBytes(std::string_view bytes)
{
    m_text.Append(bytes);
    ScheduleRefresh();
}

void LogView::AppendPieces(std::initializer_list<std::string_view> pieces)
{
    m_text.Append(pieces);
    ScheduleRefresh();
}

// Replaces the whole text. Anchor and caret are made equal, which means no selection, and take the
// first line's number after Clear, since old numbers would point into the former text. A visible
// view is refreshed at once rather than by the timer; a hidden one catches up in showEvent.
void LogView::SetBytes(std::string_view bytes)
{
    m_text.Clear();
    m_anchor = m_caret = Position{m_text.FirstLine(), 0};
    m_bFollowEnd = true;
    m_widestLine = 0;
    m_text.Append(bytes);
    if (isVisible())
        Refresh();
}

int LogView::LineCount() const
{
    return static_cast<int>(m_text.LineCount());
}

// The break goes before each line but the first, so "a" followed by an empty last line gives "a"
// CR LF, without a further break at the end.
std::string LogView::Text() const
{
    std::string text;
    for (std::uint64_t line = m_text.FirstLine(); line < m_text.EndLine(); ++line) {
        if (line != m_text.FirstLine())
            text += "\r\n";
        text += LineText(line).toStdString();
    }
    return text;
}

QString LogView::LineText(std::uint64_t line) const
{
    return DecodeBytes(m_text.Line(line));
}

// --- Bringing the screen up to date -------------------------------------------------------

void LogView::ScheduleRefresh()
{
    // A view that is not on screen is brought up to date when it is shown.
    if (m_bRefreshDue || !isVisible())
        return;
    // The first entry waits for the rest of its burst: a message that arrives within the
    // interval is painted once, after it, instead of while it arrives.
    m_bRefreshDue = true;
    m_refreshTimer.start(kRefreshIntervalMs);
}

// Counts whole rows only: a height of 205 with a spacing of 20 gives 10. The minimum of 1 keeps
// the page step and the scroll range usable when the view is lower than one line.
int LogView::RowsInView() const
{
    return std::max(1, viewport()->height() / fontMetrics().lineSpacing());
}

void LogView::Refresh()
{
    m_refreshTimer.stop();
    m_bRefreshDue = false;
    const std::uint64_t first = m_text.FirstLine();
    const int maximum = std::max(0, LineCount() - RowsInView());
    const int kept = static_cast<int>(std::min<std::uint64_t>(std::max(m_topLine, first) - first, maximum));
    QScrollBar* bar = verticalScrollBar();
    // setRange and setValue can emit valueChanged, which runs OnScrolled inside these calls. The
    // flag stops that from being taken for the user's scrolling and changing m_bFollowEnd.
    // OnScrolled still overwrites m_topLine, which is why kept is worked out beforehand.
    m_bAdjustingScroll = true;
    bar->setRange(0, maximum);
    bar->setPageStep(RowsInView());
    bar->setSingleStep(1);
    bar->setValue(m_bFollowEnd ? maximum : kept);
    m_bAdjustingScroll = false;
    // Needed even though OnScrolled sets the same member: when lines are dropped and the bar value
    // stays equal, no signal comes, yet the value now stands for a later line.
    m_topLine = first + static_cast<std::uint64_t>(bar->value());
    viewport()->update();
}

void LogView::OnScrolled(int value)
{
    m_topLine = m_text.FirstLine() + static_cast<std::uint64_t>(value);
    // Scrolling away from the bottom stops the following, and reaching the bottom again resumes
    // it.
    if (!m_bAdjustingScroll)
        m_bFollowEnd = value == verticalScrollBar()->maximum();
    viewport()->update();
}

void LogView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    Refresh();
}

void LogView::showEvent(QShowEvent* event)
{
    QAbstractScrollArea::showEvent(event);
    Refresh();
}

void LogView::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // The old width was measured in the old font; from zero, the next paint sets the
        // horizontal range afresh.
        m_widestLine = 0;
        Refresh();
    }
}

// --- Painting -------------------------------------------------------------------------------

int LogView::TextLeft() const
{
    // Negative once scrolled sideways: a bar value of 50 gives 4 - 50 = -46.
    return kMarginPixels - horizontalScrollBar()->value();
}

// Makes the single unwrapped line that callers read as lineAt(0). Painting and hit testing both go
// through here, so a mouse position maps to the character drawn there.
void LogView::LayOut(QTextLayout& layout) const
{
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.setFont(font());
    layout.setCacheEnabled(true);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid())
        line.setPosition(QPointF(0, 0));
    layout.endLayout();
}

void LogView::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::Text));
    const int lineSpacing = fontMetrics().lineSpacing();
    Position start;
    Position end;
    const bool selected = SelectionRange(start, end);
    QTextCharFormat highlight;
    highlight.setBackground(palette().brush(QPalette::Highlight));
    highlight.setForeground(palette().brush(QPalette::HighlightedText));
    qreal widest = 0;
    // A paint can come between an append and its refresh, when m_topLine may already have been
    // dropped from the text.
    const std::uint64_t top = std::max(m_topLine, m_text.FirstLine());
    // One row more than fits whole: the partly visible one at the bottom.
    for (int row = 0; row <= RowsInView(); ++row) {
        const std::uint64_t line = top + static_cast<std::uint64_t>(row);
        if (line >= m_text.EndLine())
            break;
        QTextLayout layout(LineText(line));
        LayOut(layout);
        QList<QTextLayout::FormatRange> ranges;
        if (selected && line >= start.line && line <= end.line) {
            const int from = line == start.line ? start.column : 0;
            // A selected line break shows as one selected blank after the line's last character.
            const int to = line == end.line ? end.column : static_cast<int>(layout.text().size()) + 1;
            if (to > from)
                ranges.append({from, to - from, highlight});
        }
        layout.draw(&painter, QPointF(TextLeft(), row * lineSpacing), ranges);
        widest = std::max(widest, layout.lineAt(0).naturalTextWidth());
    }
    if (widest > m_widestLine) {
        // Changing the scroll bar inside the paint would paint again at once; it can wait.
        QMetaObject::invokeMethod(this, [this, widest] { UpdateHorizontalRange(widest); }, Qt::QueuedConnection);
    }
}

// The horizontal range grows with the widest line shown so far: measuring every line of the
// log would cost what the view saves.
void LogView::UpdateHorizontalRange(qreal widestLine)
{
    // Several paints may queue a call before the first one runs; taking the maximum keeps a later,
    // narrower one from shrinking the range.
    m_widestLine = std::max(m_widestLine, widestLine);
    // A widest line of 812.3 pixels gives 813 + 8 = 821, so a viewport of 600 can scroll by 221.
    const int width = static_cast<int>(std::ceil(m_widestLine)) + 2 * kMarginPixels;
    horizontalScrollBar()->setRange(0, std::max(0, width - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
    horizontalScrollBar()->setSingleStep(fontMetrics().averageCharWidth());
}

// --- Selection and copy ---------------------------------------------------------------------

LogView::Position LogView::PositionAt(QPoint point) const
{
    // A point above the viewport counts as the first row, and one below the text as the last line.
    // The subtraction from EndLine relies on the text holding at least one line.
    const int row = std::max(0, point.y()) / fontMetrics().lineSpacing();
    const std::uint64_t top = std::max(m_topLine, m_text.FirstLine());
    const std::uint64_t line = std::min(top + static_cast<std::uint64_t>(row), m_text.EndLine() - 1);
    QTextLayout layout(LineText(line));
    LayOut(layout);
    return Position{line, layout.lineAt(0).xToCursor(point.x() - TextLeft())};
}

bool LogView::SelectionRange(Position& start, Position& end) const
{
    start = std::min(m_anchor, m_caret);
    end = std::max(m_anchor, m_caret);
    // Positions compare by line, then by column. A selection whose last line has been dropped is
    // gone altogether.
    if (start == end || end.line < m_text.FirstLine())
        return false;
    if (start.line < m_text.FirstLine())
        start = Position{m_text.FirstLine(), 0};
    return true;
}

bool LogView::HasSelection() const
{
    Position start;
    Position end;
    return SelectionRange(start, end);
}

QString LogView::SelectedText() const
{
    Position start;
    Position end;
    if (!SelectionRange(start, end))
        return {};
    QString text;
    for (std::uint64_t line = start.line; line <= end.line && line < m_text.EndLine(); ++line) {
        const QString shown = LineText(line);
        const int from = line == start.line ? std::min<int>(start.column, shown.size()) : 0;
        if (line != end.line) {
            text += shown.mid(from);
            text += QLatin1Char('\n');
        } else {
            // The length counts from the start column when the selection lies within one line:
            // columns 2 to 6 take four characters.
            text += shown.mid(from, std::max(0, end.column - from));
        }
    }
    return text;
}

// Covers the lines held now; the caret stays at this end, so lines appended later are not
// selected.
void LogView::SelectAll()
{
    const std::uint64_t last = m_text.EndLine() - 1;
    m_anchor = Position{m_text.FirstLine(), 0};
    m_caret = Position{last, static_cast<int>(LineText(last).size())};
    viewport()->update();
}

void LogView::CopySelection() const
{
    // Without a selection the clipboard keeps what it holds.
    if (HasSelection())
        QApplication::clipboard()->setText(SelectedText());
}

void LogView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const Position position = PositionAt(event->position().toPoint());
    // With Shift the old anchor stays, so the selection reaches from there to the click.
    if (!(event->modifiers() & Qt::ShiftModifier))
        m_anchor = position;
    m_caret = position;
    m_bSelecting = true;
    viewport()->update();
}

void LogView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_bSelecting || !(event->buttons() & Qt::LeftButton))
        return;
    const QPoint point = event->position().toPoint();
    // Dragging past the top or bottom edge scrolls towards it.
    QScrollBar* bar = verticalScrollBar();
    if (point.y() < 0)
        bar->setValue(bar->value() - 1);
    else if (point.y() > viewport()->height())
        bar->setValue(bar->value() + 1);
    // Taken after the scrolling: setValue has already moved m_topLine through OnScrolled, so the
    // caret lands on the line now under the pointer.
    m_caret = PositionAt(point);
    viewport()->update();
}

void LogView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_bSelecting)
        return;
    m_bSelecting = false;
    if (HasSelection() && QApplication::clipboard()->supportsSelection())
        QApplication::clipboard()->setText(SelectedText(), QClipboard::Selection);
}

void LogView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const Position position = PositionAt(event->position().toPoint());
    const QString text = LineText(position.line);
    // The bounds check ends both loops at the ends of the line. In "GET /index" a double-click at
    // column 6 widens to 5 and 10, which selects "index".
    const auto inWord = [&](int i) { return i >= 0 && i < text.size() && text[i].isLetterOrNumber(); };
    int from = position.column;
    int to = position.column;
    while (inWord(from - 1))
        --from;
    while (inWord(to))
        ++to;
    if (from == to && to < text.size())
        ++to;  // not in a word: the character itself
    m_anchor = Position{position.line, from};
    m_caret = Position{position.line, to};
    m_bSelecting = false;
    viewport()->update();
}

void LogView::keyPressEvent(QKeyEvent* event)
{
    QScrollBar* bar = verticalScrollBar();
    if (event->matches(QKeySequence::Copy)) {
        CopySelection();
    } else if (event->matches(QKeySequence::SelectAll)) {
        SelectAll();
    } else if (event->matches(QKeySequence::MoveToStartOfDocument) || event->key() == Qt::Key_Home) {
        bar->setValue(bar->minimum());
    } else if (event->matches(QKeySequence::MoveToEndOfDocument) || event->key() == Qt::Key_End) {
        // Arriving at the maximum also makes the view follow new entries again, through
        // OnScrolled.
        bar->setValue(bar->maximum());
    } else {
        QAbstractScrollArea::keyPressEvent(event);
    }
}

void LogView::AddContextCommands(QMenu& menu)
{
    QAction* copy = menu.addAction(QStringLiteral("&Copy"), this, [this] { CopySelection(); });
    // Decided once, when the command is added, so the menu should be filled just before it opens.
    copy->setEnabled(HasSelection());
    menu.addAction(QStringLiteral("Select &All"), this, [this] { SelectAll(); });
}

void LogView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    AddContextCommands(menu);
    // Declared after the menu so that it is destroyed first: its callback refers to the menu,
    // whose exec runs an event loop of its own.
    const platform::NestedLoop open([&menu] { menu.close(); });
    menu.exec(event->globalPos());
}

}  // namespace shell
