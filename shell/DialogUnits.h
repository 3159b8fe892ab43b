// Dialog units: a quarter of the dialog font's average character width horizontally and an
// eighth of its character height vertically, so layouts scale with the font as templates expect.
#pragma once

#include <QFont>
#include <QRect>

#include "shell/DialogTemplate.h"

namespace shell {

// The templates ask for 8-point "MS Sans Serif", which Linux lacks: the desktop's sans-serif
// at the same size takes its place.
QFont DialogFont();

class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);

    int ToPixelsX(int units) const;
    int ToPixelsY(int units) const;
    QRect ToPixels(const shell::DialogRect& rect) const;

    int BaseWidth() const { return m_nBaseWidth; }
    int BaseHeight() const { return m_nBaseHeight; }

private:
    int m_nBaseWidth;
    int m_nBaseHeight;
};

}  // namespace shell
