// A static text control. Unless it was made with the no-prefix style, an ampersand marks the
// next letter as the control's mnemonic (shown underlined) and "&&" stands for one ampersand.
// The text is one line, clipped at the control's edge rather than wrapped into the next control.
#pragma once

#include <string>
#include <string_view>

#include <QLabel>

namespace shell {

class StaticText final : public QLabel {
public:
    StaticText(bool bNoPrefix, QWidget* parent);

    void SetText(std::string_view text);
    const std::string& Text() const { return m_strText; }

private:
    bool m_bNoPrefix;
    std::string m_strText;
};

// The rich text that shows `text` with its mnemonic markers applied.
QString MnemonicToRichText(const QString& text);

}  // namespace shell
