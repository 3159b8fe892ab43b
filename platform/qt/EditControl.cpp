/*
 * Shows a byte log in a QPlainTextEdit, one text block per line. AppendBytes inserts at once while
 * the control is visible and otherwise gathers bytes in m_pending, which Flush moves into the
 * document. LineCount, Text and showEvent flush first, so bytes that arrived while hidden are
 * included in order.
 */
#include "platform/qt/EditControl.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include "platform/qt/ByteText.h"

namespace platform {

EditControl::EditControl(QWidget* parent) : QPlainTextEdit(parent)
{
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setUndoRedoEnabled(false);
    // Qt itself drops the oldest blocks beyond this count, so Insert does no trimming.
    setMaximumBlockCount(kMaxLines);
}

void EditControl::AppendBytes(std::string_view bytes)
{
    if (isVisible()) {
        Flush();
        Insert(bytes);
        return;
    }
    m_pending += bytes;
    if (m_pending.size() > kMaxPendingBytes)
        Flush();
}

void EditControl::showEvent(QShowEvent* event)
{
    Flush();
    QPlainTextEdit::showEvent(event);
}

void EditControl::Flush()
{
    if (m_pending.empty())
        return;
    std::string bytes;
    bytes.swap(m_pending);
    // When the collected bytes alone fill the log, everything older goes and only their last
    // kMaxLines lines need laying out.
    int breaks = 0;
    for (std::size_t i = bytes.size(); i-- > 0;) {
        if (bytes[i] != '\n' && bytes[i] != '\r')
            continue;
        if (bytes[i] == '\n' && i > 0 && bytes[i - 1] == '\r')
            --i;
        // The text after the 10,000th break from the end holds 9,999 breaks, which makes exactly
        // kMaxLines lines. The flag is reset because an LF at the start of that text is a line
        // break of its own, not the tail of an earlier CR.
        if (++breaks == kMaxLines) {
            clear();
            m_bEndsInCR = false;
            // A CR LF pair goes whole: the scan has stepped back to its CR, so if the break in
            // "a\r\nb" were the one reached, i would be 1 and erasing 3 bytes would leave "b".
            bytes.erase(0, bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n' ? i + 2 : i + 1);
            break;
        }
    }
    Insert(bytes);
}

void EditControl::Insert(std::string_view bytes)
{
    // front() and back() need at least one byte, and an empty append must leave m_bEndsInCR as it
    // was.
    if (bytes.empty())
        return;
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    std::size_t start = 0;
    if (m_bEndsInCR && bytes.front() == '\n')
        start = 1;
    for (std::size_t i = start; i < bytes.size(); ++i) {
        if (bytes[i] != '\r' && bytes[i] != '\n')
            continue;
        cursor.insertText(DecodeBytes(bytes.substr(start, i - start)));
        cursor.insertBlock();
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < bytes.size())
        cursor.insertText(DecodeBytes(bytes.substr(start)));
    cursor.endEditBlock();
    m_bEndsInCR = bytes.back() == '\r';
    setTextCursor(cursor);
    ensureCursorVisible();
}

void EditControl::SetBytes(std::string_view bytes)
{
    clear();
    m_pending.clear();
    m_bEndsInCR = false;
    AppendBytes(bytes);
}

int EditControl::LineCount()
{
    Flush();
    return document()->blockCount();
}

std::string EditControl::Text()
{
    Flush();
    std::string text;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        if (block != document()->begin())
            text += "\r\n";
        text += block.text().toStdString();
    }
    return text;
}

}  // namespace platform
