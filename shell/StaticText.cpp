/*
 * Shows byte text in a label: SetText keeps the caller's bytes, decodes them and displays them
 * literally or, with prefixes on, through MnemonicToRichText.
 */
#include "shell/StaticText.h"

#include "shell/ByteText.h"

namespace shell {

// Markers are resolved before each letter is escaped, so the ampersand that begins an HTML entity
// is not read as a marker. For example, "&Cut && paste" shows "Cut & paste" with the C underlined.
QString MnemonicToRichText(const QString& text)
{
    QString rich;
    for (qsizetype i = 0; i < text.size(); ++i) {
        QString letter = text[i];
        bool underline = false;
        if (text[i] == u'&' && i + 1 < text.size()) {
            ++i;
            letter = text[i];
            underline = text[i] != u'&';
        } else if (text[i] == u'&') {
            // A trailing ampersand marks nothing and is dropped.
            continue;
        }
        letter = letter.toHtmlEscaped();
        rich += underline ? QStringLiteral("<u>") + letter + QStringLiteral("</u>") : letter;
    }
    return rich;
}

StaticText::StaticText(bool bNoPrefix, QWidget* parent) : QLabel(parent), m_bNoPrefix(bNoPrefix)
{
    setWordWrap(false);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void StaticText::SetText(std::string_view text)
{
    m_strText = text;
    const QString decoded = DecodeBytes(text);
    if (m_bNoPrefix) {
        // Plain format keeps angle brackets and ampersands literal.
        setTextFormat(Qt::PlainText);
        setText(decoded);
    } else {
        setTextFormat(Qt::RichText);
        // Spaces must stay as they are; rich text would fold them.
        setText(QStringLiteral("<span style=\"white-space:pre\">") + MnemonicToRichText(decoded) +
                QStringLiteral("</span>"));
    }
}

}  // namespace shell
