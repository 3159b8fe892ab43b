// Build step: draws a vector picture as a square PNG of the size it is drawn for.
//
//   render-svg <picture.svg> <size> <picture.png>

#include <cstdio>
#include <cstdlib>

#include <QImage>
#include <QPainter>
#include <QString>
#include <QSvgRenderer>

int main(int argc, char* argv[])
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: render-svg <picture.svg> <size> <picture.png>\n");
        return 2;
    }
    char* end = nullptr;
    const long size = std::strtol(argv[2], &end, 10);
    // "64px" stops the conversion at the p, and an empty argument leaves end at its start. A
    // number too large for long comes back as the largest long, which the upper bound refuses.
    if (end == argv[2] || *end != '\0' || size < 1 || size > 1024) {
        std::fprintf(stderr, "render-svg: bad size %s\n", argv[2]);
        return 2;
    }
    QSvgRenderer renderer(QString::fromLocal8Bit(argv[1]));
    if (!renderer.isValid()) {
        std::fprintf(stderr, "render-svg: %s is not an SVG picture\n", argv[1]);
        return 1;
    }
    QImage image(static_cast<int>(size), static_cast<int>(size), QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so whatever the picture leaves uncovered must be cleared
    // first.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter, QRectF(0, 0, static_cast<qreal>(size), static_cast<qreal>(size)));
    painter.end();
    // PNG stores colours that are not multiplied by alpha, hence the conversion from the format
    // used for painting.
    if (!image.convertToFormat(QImage::Format_ARGB32).save(QString::fromLocal8Bit(argv[3]), "PNG")) {
        std::fprintf(stderr, "render-svg: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
