// Build step: draws the application icon at the hicolor theme's sizes as PNG files, from the
// 32x32 pixel picture the program itself shows.
//
//   render-icons <picture.xpm> <output directory> <size>...
//
// writes <output directory>/<size>x<size>/mailnook.png for every size.

#include <cstdio>
#include <cstdlib>
#include <string>

#include <QDir>
#include <QImage>
#include <QString>

namespace {

// The picture is pixel art: enlarging it by whole multiples keeps its edges sharp, and only the
// last step (to a size that is not a multiple, or any reduction) is smoothed.
QImage RenderAtSize(const QImage& picture, int size)
{
    const int factor = size / picture.width();
    QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    if (factor > 1)
        image = image.scaled(picture.width() * factor, picture.height() * factor,
                             Qt::IgnoreAspectRatio, Qt::FastTransformation);
    if (image.width() != size)
        image = image.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

bool ParseSize(const char* text, int& size)
{
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 1 || value > 1024)
        return false;
    size = static_cast<int>(value);
    return true;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: render-icons <picture.xpm> <output directory> <size>...\n");
        return 2;
    }
    const QImage picture(QString::fromLocal8Bit(argv[1]), "XPM");
    if (picture.isNull() || picture.width() != picture.height()) {
        std::fprintf(stderr, "render-icons: %s is not a square XPM picture\n", argv[1]);
        return 1;
    }
    const QString outputDir = QString::fromLocal8Bit(argv[2]);
    for (int index = 3; index < argc; ++index) {
        int size = 0;
        if (!ParseSize(argv[index], size)) {
            std::fprintf(stderr, "render-icons: bad size %s\n", argv[index]);
            return 2;
        }
        const QString sizeDir = QStringLiteral("%1/%2x%2").arg(outputDir).arg(size);
        const QString path = sizeDir + QStringLiteral("/mailnook.png");
        if (!QDir().mkpath(sizeDir) || !RenderAtSize(picture, size).save(path, "PNG")) {
            std::fprintf(stderr, "render-icons: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
