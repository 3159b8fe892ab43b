#include "shell/DialogUnits.h"

#include <QFontMetrics>

namespace shell {
namespace {

// units * base / divisor, rounded to the nearest pixel.
int Scale(int units, int base, int divisor)
{
    return (units * base + divisor / 2) / divisor;
}

}  // namespace

QFont DialogFont()
{
    QFont font(QStringLiteral("Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(8);
    return font;
}

DialogUnits::DialogUnits(const QFont& font)
{
    const QFontMetrics metrics(font);
    // The average width of the 52 letters, rounded, as the platform whose templates these are
    // measures it; the maximum width would make every dialog far too wide.
    const int letters = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    m_nBaseWidth = (letters / 26 + 1) / 2;
    m_nBaseHeight = metrics.height();
}

int DialogUnits::ToPixelsX(int units) const
{
    return Scale(units, m_nBaseWidth, 4);
}

int DialogUnits::ToPixelsY(int units) const
{
    return Scale(units, m_nBaseHeight, 8);
}

QRect DialogUnits::ToPixels(const shell::DialogRect& rect) const
{
    const int left = ToPixelsX(rect.x);
    const int top = ToPixelsY(rect.y);
    // Edges are converted rather than sizes, so that controls which touch in units touch on screen.
    return QRect(QPoint(left, top), QPoint(ToPixelsX(rect.x + rect.width) - 1, ToPixelsY(rect.y + rect.height) - 1));
}

}  // namespace shell
