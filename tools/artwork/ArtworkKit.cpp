/*
 * Shared drawing services for the artwork generator. The output folder and scale live in
 * file-level state set by SetOutputFolder and SetScale. Canvas, Cut and Save all read that state,
 * so a picture must be made, cut and saved at one scale. Canvas gives scale times the pixels with
 * a matching device pixel ratio, so callers paint in 100 % coordinates. Header and TitleHover
 * sample one gradient fixed to window coordinates, and the button faces save and restore the
 * painter around their changes.
 */
#include "tools/artwork/ArtworkKit.h"

#include <cstdio>
#include <cstdlib>

#include <QLinearGradient>
#include <QRadialGradient>

namespace pellor::artwork {

namespace {

QString g_dir;
// Canvas multiplies sizes by this value and Cut multiplies coordinates by it, so it must not
// change between drawing, cutting and saving a picture.
int g_scale = 1; // 2 while the @2x pictures are drawn
const QString Cjk = QStringLiteral("Noto Sans CJK SC");

} // namespace

void SetOutputFolder(const QString& folder)
{
    g_dir = folder;
}

void SetScale(int scale)
{
    g_scale = scale;
}

QFont Font(int pixels, bool bold)
{
    QFont f(Cjk);
    f.setPixelSize(pixels);
    f.setBold(bold);
    f.setHintingPreference(QFont::PreferFullHinting);
    return f;
}

void Save(const QImage& image, QString name)
{
    if (g_scale != 1)
        name.insert(name.lastIndexOf(QLatin1Char('.')), QStringLiteral("@%1x").arg(g_scale));
    const QString path = g_dir + QLatin1Char('/') + name;
    // JPEG has no alpha, so the image is flattened to RGB32 and written at quality 95. Any failure
    // prints the path and exits with status 1.
    if (!image.convertToFormat(QImage::Format_RGB32).save(path, "JPEG", 95)) {
        std::fprintf(stderr, "pellor_artwork: cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
}

QImage Canvas(int w, int h, QColor fill)
{
    // Canvas(8, 31) at scale 2 is 16×62 pixels. The device pixel ratio of 2 lets a painter still
    // address it as 8×31.
    QImage image(w * g_scale, h * g_scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(g_scale);
    image.fill(fill);
    return image;
}

QImage Cut(const QImage& image, const QRect& r)
{
    // copy works in device pixels, so the 100 % rectangle is scaled: (10,5,20,10) at scale 2
    // becomes (20,10,40,20).
    return image.copy(QRect(r.topLeft() * g_scale, r.size() * g_scale));
}

void Header(QPainter& p, QRectF r)
{
    // Anchored at y 0 of the window, whatever rectangle is filled.
    QLinearGradient g(0, 0, 0, HeaderHeight);
    g.setColorAt(0, HeaderTop);
    g.setColorAt(0.3, QColor(0x1e, 0x66, 0xb8));
    g.setColorAt(1, HeaderBottom);
    p.fillRect(r, g);
}

void HeaderSheen(QPainter& p, QRectF r)
{
    // The clip is pushed and popped so it does not leak into the caller's later painting.
    p.save();
    p.setClipRect(r);
    // The centre sits 140 above the window and the radius is 420, so the light reaches at most y
    // 280 straight below x 180.
    QRadialGradient glow(QPointF(180, -140), 420);
    glow.setColorAt(0, QColor(255, 255, 255, 60));
    glow.setColorAt(1, QColor(255, 255, 255, 0));
    p.fillRect(r, glow);
    p.restore();
}

void DrawGlyph(QPainter& p, Glyph glyph, QRectF r)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(Qt::white, 1.6);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // The centre is a fixed offset from r's top left, not r's middle. A glyph therefore lands at
    // the same spot whatever the button's width.
    const QPointF c(r.left() + 13.5, r.top() + 10.5);
    switch (glyph) {
    case Glyph::Menu:
        for (int i = -1; i <= 1; ++i)
            p.drawLine(QPointF(c.x() - 5, c.y() + i * 3.5), QPointF(c.x() + 5, c.y() + i * 3.5));
        break;
    case Glyph::Minimize:
        p.drawLine(QPointF(c.x() - 5, c.y() + 3), QPointF(c.x() + 5, c.y() + 3));
        break;
    case Glyph::Maximize:
        p.drawRect(QRectF(c.x() - 4.5, c.y() - 4.5, 9, 9));
        p.drawLine(QPointF(c.x() - 4.5, c.y() - 3), QPointF(c.x() + 4.5, c.y() - 3));
        break;
    case Glyph::Restore:
        // The front window is a 7×7 box. The polyline draws only the visible edges of the window
        // behind, starting on the box's top edge at (-2.5, -2) and ending on its right edge at (2,
        // 2.5).
        p.drawRect(QRectF(c.x() - 5, c.y() - 2, 7, 7));
        p.drawPolyline(QPolygonF({QPointF(c.x() - 2.5, c.y() - 2), QPointF(c.x() - 2.5, c.y() - 5),
                                  QPointF(c.x() + 5, c.y() - 5), QPointF(c.x() + 5, c.y() + 2.5),
                                  QPointF(c.x() + 2, c.y() + 2.5)}));
        break;
    case Glyph::Close:
        p.drawLine(QPointF(c.x() - 4.5, c.y() - 4.5), QPointF(c.x() + 4.5, c.y() + 4.5));
        p.drawLine(QPointF(c.x() + 4.5, c.y() - 4.5), QPointF(c.x() - 4.5, c.y() + 4.5));
        break;
    }
    p.restore();
}

void TitleButton(QPainter& p, Glyph glyph, QRectF r, bool lit)
{
    if (lit) {
        // Close lights red and other buttons lighter blue. Unlit, nothing is filled and the header
        // beneath shows.
        p.fillRect(r, glyph == Glyph::Close ? QColor(0xe2, 0x3b, 0x3b) : QColor(0x4a, 0x93, 0xe6));
    }
    DrawGlyph(p, glyph, r);
}

QImage TitleHover(Glyph glyph, int w, bool lit, int windowTop)
{
    QImage image = Canvas(w, 21);
    QPainter p(&image);
    // Shifting up by windowTop makes image row 0 sample the header gradient at window y windowTop.
    // A 21-high hover picture then matches the title it is shown over.
    p.translate(0, -windowTop);
    Header(p, QRectF(0, windowTop, w, 21));
    TitleButton(p, glyph, QRectF(0, windowTop, w, 21), lit);
    return image;
}

QPen IconPen(QColor c, double width)
{
    QPen pen(c, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

void TileButton(QPainter& p, QRectF r, const Icon& icon, const QString& caption, bool lit)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    if (lit) {
        QLinearGradient g(r.topLeft(), r.bottomLeft());
        g.setColorAt(0, QColor(255, 255, 255, 70));
        g.setColorAt(1, QColor(255, 255, 255, 25));
        p.setPen(QPen(QColor(255, 255, 255, 120), 1));
        p.setBrush(g);
        p.drawRoundedRect(r.adjusted(1.5, 1.5, -1.5, -1.5), 6, 6);
    }
    // The icon is light orange when lit, centred 23 below the top at size 30. The caption goes in
    // a 16-high strip ending 5 above the bottom and turns bold when lit.
    p.setPen(IconPen(lit ? QColor(0xff, 0xd2, 0x8a) : Qt::white, 2.0));
    p.setBrush(Qt::NoBrush);
    icon(p, QPointF(r.center().x(), r.top() + 23), 30);
    p.setPen(Qt::white);
    p.setFont(Font(12, lit));
    p.drawText(QRectF(r.left(), r.bottom() - 21, r.width(), 16), Qt::AlignCenter, caption);
    p.restore();
}

void FaceButton(QPainter& p, QRectF r, Face face, const Icon& icon, const QString& caption, bool lit)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // The half-pixel inset puts the 1-pixel outline on pixel centres, so it draws crisp.
    const QRectF box = r.adjusted(0.5, 0.5, -0.5, -0.5);
    QLinearGradient g(box.topLeft(), box.bottomLeft());
    QColor text;
    // Primary is orange with white text. Secondary and Service are light faces whose outline and
    // text turn blue when lit.
    if (face == Face::Primary) {
        g.setColorAt(0, lit ? QColor(0xff, 0xb5, 0x4d) : QColor(0xf9, 0xa1, 0x3a));
        g.setColorAt(1, lit ? QColor(0xf2, 0x86, 0x20) : QColor(0xe4, 0x6f, 0x12));
        p.setPen(QPen(QColor(0xc8, 0x5f, 0x0c), 1));
        text = Qt::white;
    } else if (face == Face::Secondary) {
        g.setColorAt(0, lit ? QColor(0xff, 0xff, 0xff) : QColor(0xf7, 0xf9, 0xfc));
        g.setColorAt(1, lit ? QColor(0xe4, 0xee, 0xfa) : QColor(0xdc, 0xe3, 0xec));
        p.setPen(QPen(lit ? QColor(0x2a, 0x74, 0xc8) : QColor(0xa9, 0xb8, 0xca), 1));
        text = lit ? QColor(0x1b, 0x5f, 0xad) : Ink;
    } else {
        g.setColorAt(0, lit ? QColor(0xea, 0xf3, 0xfd) : QColor(0xff, 0xff, 0xff));
        g.setColorAt(1, lit ? QColor(0xd6, 0xe7, 0xfa) : QColor(0xf1, 0xf5, 0xfa));
        p.setPen(QPen(lit ? QColor(0x2a, 0x74, 0xc8) : QColor(0xb3, 0xc6, 0xdc), 1));
        text = lit ? QColor(0x1b, 0x5f, 0xad) : Ink;
    }
    p.setBrush(g);
    p.drawRoundedRect(box, 4, 4);
    // An empty Icon gives a centred bold 14-pixel caption. With an icon, the icon sits 17 from the
    // left at size 16 and the caption starts at 28, leaving 3 spare on the right.
    if (icon) {
        // A Service icon is always blue; other faces draw the icon in the text colour.
        p.setPen(IconPen(face == Face::Service ? QColor(0x2a, 0x74, 0xc8) : text, 1.6));
        p.setBrush(Qt::NoBrush);
        icon(p, QPointF(box.left() + 17, box.center().y()), 16);
        p.setPen(text);
        p.setFont(Font(13));
        p.drawText(QRectF(box.left() + 28, box.top(), box.width() - 31, box.height()),
                   Qt::AlignVCenter | Qt::AlignLeft, caption);
    } else {
        p.setPen(text);
        p.setFont(Font(14, true));
        p.drawText(box, Qt::AlignCenter, caption);
    }
    p.restore();
}

} // namespace pellor::artwork
