// The tray icons as a panel shows them: a picture of each size the panel asks for, and every
// state legible on dark panels as on light ones.
#include <algorithm>
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPixmap>

#include "res/Images.h"
#include "res/ResourceIds.h"
#include "shell/Resources.h"

namespace {

constexpr struct {
    const char* name;
    int id;
} kStates[] = {{"mail", IDI_MAIL}, {"busy", IDI_BUSY}, {"empty", IDI_EMPTY}};

// The panels' own colours: GNOME's black bar and swaybar's default, a dark Xfce theme, white,
// and the light grey of Breeze and Adwaita panels.
constexpr struct {
    const char* name;
    QRgb colour;
} kPanels[] = {{"black", 0xFF000000}, {"dark grey", 0xFF2D2D2D}, {"white", 0xFFFFFFFF}, {"light grey", 0xFFEFF0F1}};

double Luminance(QRgb colour)
{
    const auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(colour)) + 0.7152 * channel(qGreen(colour)) + 0.0722 * channel(qBlue(colour));
}

// The contrast ratio of two colours as the accessibility guidelines measure it, 1 to 21.
double Contrast(QRgb a, QRgb b)
{
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QRgb Over(QRgb picture, QRgb panel)
{
    const int alpha = qAlpha(picture);
    const auto mix = [alpha](int front, int back) { return (front * alpha + back * (255 - alpha) + 127) / 255; };
    return qRgb(mix(qRed(picture), qRed(panel)), mix(qGreen(picture), qGreen(panel)), mix(qBlue(picture), qBlue(panel)));
}

// Where a shape meets the panel, the eye needs a colour that stands out from the panel right
// there: in the shape's edge pixel itself or in a pixel of the shape beside it. The result is the
// worst such edge: over all edge pixels of all shapes, the best contrast with the panel among the
// pixel and its shape neighbours. A dark grid with nothing round it scores 1 on a black panel.
double WeakestEdgeContrast(const QImage& picture, QRgb panel, std::string& where)
{
    const auto opaque = [&picture](int x, int y) {
        return x >= 0 && y >= 0 && x < picture.width() && y < picture.height() && qAlpha(picture.pixel(x, y)) >= 128;
    };
    double weakest = 21.0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            if (!opaque(x, y))
                continue;
            if (opaque(x - 1, y) && opaque(x + 1, y) && opaque(x, y - 1) && opaque(x, y + 1))
                continue;  // inside a shape, not at its edge
            double best = 1.0;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    if (opaque(x + dx, y + dy))
                        best = std::max(best, Contrast(Over(picture.pixel(x + dx, y + dy), panel), panel));
                }
            }
            if (best < weakest) {
                weakest = best;
                where = "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
            }
        }
    }
    return weakest;
}

TEST(TrayIconPictures, EachStateHasAPictureOfEverySizeAPanelAsksFor)
{
    for (const auto& state : kStates) {
        const QIcon* icon = shell::LoadIconResource(state.id);
        ASSERT_NE(icon, nullptr) << state.name;
        for (int size : res::kTrayIconSizes) {
            EXPECT_TRUE(icon->availableSizes().contains(QSize(size, size))) << state.name << " at " << size;
            EXPECT_EQ(icon->pixmap(QSize(size, size)).size(), QSize(size, size)) << state.name << " at " << size;
        }
    }
}

// At least 3:1, the guidelines' least contrast for the parts of a graphic that must be seen.
TEST(TrayIconPictures, EveryEdgeStandsOutFromDarkAndLightPanels)
{
    for (const auto& state : kStates) {
        const QIcon* icon = shell::LoadIconResource(state.id);
        ASSERT_NE(icon, nullptr) << state.name;
        for (int size : {16, 22}) {
            const QImage picture = icon->pixmap(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32);
            for (const auto& panel : kPanels) {
                std::string where = "nowhere";
                EXPECT_GE(WeakestEdgeContrast(picture, panel.colour, where), 3.0)
                    << state.name << " at " << size << " px on " << panel.name << ", weakest at " << where;
            }
        }
    }
}

}  // namespace
