/*
 * Draws the login banner's still picture at the size of the layout's Panel1 place and saves it as
 * a JPEG. With a movie folder, the same picture is turned into two looping GIF movies, and a
 * 128-pixel PNG icon is drawn beside them. A movie adds a light band that sweeps across 16 copies
 * of the picture. All frames are then mapped onto one palette taken from the first, and their
 * index rows go to EncodeAnimatedGif. Any write failure prints the path and exits with status 1.
 */
#include "tools/artwork/BannerArtwork.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include "core/image/GifWriter.h"
#include "login/LoginLayout.h"
#include "tools/artwork/ArtworkKit.h"

namespace pellor::artwork {

namespace {

// The still picture of the login window's banner, the size of the banner's place.
QImage BannerPicture()
{
    // Canvas scales this size by the current scale, while the drawing below keeps fixed 100 %
    // coordinates.
    const LayoutRect place = LoginRect("Panel1");
    QImage image = Canvas(place.width, place.height);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    QLinearGradient sky(0, 0, 0, place.height);
    sky.setColorAt(0, QColor(0xd9, 0xec, 0xff));
    sky.setColorAt(0.65, QColor(0xf6, 0xfa, 0xff));
    sky.setColorAt(1, QColor(0xe4, 0xee, 0xf8));
    p.fillRect(image.rect(), sky);
    // A warm glow of radius 220 centred at (500, 60) fades to fully transparent at its edge.
    QRadialGradient sun(QPointF(500, 60), 220);
    sun.setColorAt(0, QColor(255, 214, 150, 150));
    sun.setColorAt(1, QColor(255, 214, 150, 0));
    p.fillRect(image.rect(), sun);

    p.setPen(QColor(0x0f, 0x4a, 0x8c));
    p.setFont(Font(36, true));
    p.drawText(QRectF(36, 40, 540, 50), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("家电下乡  以旧换新"));
    p.setPen(QColor(0x3b, 0x5b, 0x7e));
    p.setFont(Font(18));
    p.drawText(QRectF(38, 96, 540, 30), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("补贴申领、销售登记、报表统计 一站办理"));
    // The corner radius 17 is half the pill's 34 height, so its ends are round.
    QRectF pill(38, 142, 168, 34);
    p.setPen(Qt::NoPen);
    p.setBrush(Accent);
    p.drawRoundedRect(pill, 17, 17);
    p.setPen(Qt::white);
    p.setFont(Font(15, true));
    p.drawText(pill, Qt::AlignCenter, QStringLiteral("门店服务平台"));

    // A row of appliances on a soft floor.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xc9, 0xdb, 0xee));
    p.drawEllipse(QRectF(40, 318, 520, 34));
    // The gradient runs from the rectangle's top left to its top right. The "top" colour therefore
    // shades the left side and "bottom" the right.
    auto body = [&](QRectF r, QColor top, QColor bottom, double radius) {
        QLinearGradient g(r.topLeft(), r.topRight());
        g.setColorAt(0, top);
        g.setColorAt(1, bottom);
        p.setPen(QPen(QColor(0x9f, 0xb6, 0xcf), 1.2));
        p.setBrush(g);
        p.drawRoundedRect(r, radius, radius);
    };
    // Refrigerator.
    body(QRectF(90, 190, 92, 142), QColor(0xff, 0xff, 0xff), QColor(0xdc, 0xe7, 0xf3), 8);
    p.setPen(QPen(QColor(0x9f, 0xb6, 0xcf), 1.2));
    // The line at y 240 splits the refrigerator into two doors, each with its own round-capped
    // handle.
    p.drawLine(QPointF(90, 240), QPointF(182, 240));
    p.setPen(QPen(QColor(0x7d, 0x95, 0xb0), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(170, 204), QPointF(170, 228));
    p.drawLine(QPointF(170, 252), QPointF(170, 290));
    // Television.
    body(QRectF(214, 208, 176, 104), QColor(0x2c, 0x3e, 0x55), QColor(0x1a, 0x28, 0x3a), 6);
    QLinearGradient screen(214, 214, 390, 306);
    screen.setColorAt(0, QColor(0x4f, 0xa3, 0xf0));
    screen.setColorAt(1, QColor(0x1d, 0x5f, 0xb0));
    p.setPen(Qt::NoPen);
    p.setBrush(screen);
    p.drawRoundedRect(QRectF(221, 215, 162, 90), 3, 3);
    p.setBrush(QColor(0x2c, 0x3e, 0x55));
    p.drawRect(QRectF(296, 312, 12, 14));
    p.drawRoundedRect(QRectF(262, 324, 80, 7), 3, 3);
    // Washing machine.
    body(QRectF(420, 226, 102, 106), QColor(0xff, 0xff, 0xff), QColor(0xdc, 0xe7, 0xf3), 8);
    p.setPen(QPen(QColor(0x9f, 0xb6, 0xcf), 1.2));
    p.drawLine(QPointF(420, 250), QPointF(522, 250));
    p.setBrush(QColor(0xb8, 0xd6, 0xf2));
    // Two nested circles form the washer's door; the small accent dot at the top right is its
    // knob.
    p.drawEllipse(QPointF(471, 292), 30, 30);
    p.setBrush(QColor(0xe3, 0xf0, 0xfc));
    p.drawEllipse(QPointF(471, 292), 20, 20);
    p.setBrush(Accent);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(506, 238), 4, 4);
    return image;
}

// The banner movies laid beside the program until the platform sends its own: the banner picture
// with a light sweeping over it, as a looping GIF (the banner player finds the format from the
// content, whatever the file is called).
void WriteBannerMovie(const QImage& picture, const QString& path)
{
    const int frameCount = 16;
    std::vector<QImage> pictures;
    for (int f = 0; f < frameCount; ++f) {
        QImage frame = picture.convertToFormat(QImage::Format_RGB32);
        QPainter p(&frame);
        // The band's centre moves from -160 to width + 160 in 15 equal steps. For a 600-wide
        // picture, each step is 920 / 15 ≈ 61.3. The 160-wide band lies wholly off the picture in
        // the first and last frames, so those frames show the plain picture.
        const double x = -160 + (picture.width() + 320.0) * f / (frameCount - 1);
        QLinearGradient sweep(x - 80, 0, x + 80, 0);
        sweep.setColorAt(0, QColor(255, 255, 255, 0));
        sweep.setColorAt(0.5, QColor(255, 255, 255, 70));
        sweep.setColorAt(1, QColor(255, 255, 255, 0));
        p.fillRect(frame.rect(), sweep);
        pictures.push_back(frame);
    }
    // One palette for every frame, taken from the first, so the colours never flicker.
    const QList<QRgb> table = pictures.front().convertToFormat(QImage::Format_Indexed8).colorTable();
    std::vector<std::uint32_t> palette;
    for (QRgb rgb : table)
        palette.push_back(rgb & 0xFFFFFF);
    std::vector<pellor::GifFrame> frames;
    for (const QImage& picture8 : pictures) {
        // Each frame is dithered onto the first frame's table.
        const QImage indexed = picture8.convertToFormat(QImage::Format_Indexed8, table, Qt::OrderedDither);
        pellor::GifFrame frame;
        // 8 centiseconds per frame makes a sweep of 15 × 80 ms = 1.2 s. With the last frame's 3 s
        // rest, one loop lasts 4.2 s.
        frame.delayCentiseconds = 8;
        for (int y = 0; y < indexed.height(); ++y) {
            const uchar* line = indexed.constScanLine(y);
            // Only width bytes are copied from each row, because scanlines can carry padding past
            // the last pixel.
            frame.indices.insert(frame.indices.end(), line, line + indexed.width());
        }
        frames.push_back(std::move(frame));
    }
    frames.back().delayCentiseconds = 300; // rest on the plain picture before the next sweep
    const std::string gif = pellor::EncodeAnimatedGif(picture.width(), picture.height(), palette, frames);
    QFile file(path);
    // A file that cannot be opened, or a write shorter than the data, both count as failure.
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(gif.data(), qint64(gif.size())) != qint64(gif.size())) {
        std::fprintf(stderr, "pellor_artwork: cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
}

// The program's icon for the desktop entry: a rounded tile in the header's blue with a shop front.
void DrawIcon(const QString& path)
{
    // The icon is a fixed 128×128 image made outside Canvas and Save. It ignores the scale, gets
    // no @2x suffix, and its PNG keeps the transparent corners.
    QImage icon(128, 128, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    QPainter p(&icon);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient back(0, 0, 0, 128);
    back.setColorAt(0, HeaderTop);
    back.setColorAt(1, HeaderBottom);
    p.setPen(Qt::NoPen);
    p.setBrush(back);
    p.drawRoundedRect(QRectF(4, 4, 120, 120), 24, 24);
    p.setBrush(Accent);
    p.drawRoundedRect(QRectF(22, 30, 84, 22), 6, 6);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(28, 52, 72, 46));
    p.setBrush(HeaderBottom);
    p.drawRect(QRectF(40, 66, 20, 32));
    p.setBrush(QColor(0xd6, 0xe8, 0xff));
    p.drawRect(QRectF(68, 64, 22, 18));
    // Painting is ended before the image is saved.
    p.end();
    if (!icon.save(path, "PNG")) {
        std::fprintf(stderr, "pellor_artwork: cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
}

} // namespace

void DrawBanner(const QString& movieDir)
{
    // The picture is drawn once and reused for the JPEG and both movies.
    const QImage picture = BannerPicture();
    Save(picture, QStringLiteral("login_banner.jpg"));
    // With no movie folder, only the still picture is written.
    if (movieDir.isEmpty())
        return;
    // Both movie files receive the same frames.
    WriteBannerMovie(picture, movieDir + QStringLiteral("/flash1.qzv"));
    WriteBannerMovie(picture, movieDir + QStringLiteral("/flash2.qzv"));
    DrawIcon(movieDir + QStringLiteral("/pellor.png"));
}
} // namespace pellor::artwork
