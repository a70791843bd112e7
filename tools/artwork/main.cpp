// Draws the default theme of Pellor's window artwork into a folder: the backgrounds with the button
// faces drawn in, the hover pictures named after their controls (cut from the same drawing with the
// button lit, so they line up to the pixel), the header and frame pieces and the maximise glyphs.
//
//     pellor_artwork <images folder> [<banner folder>]
//
// With a banner folder it also writes the two default banner movies, flash1.qzv and flash2.qzv.
// Every picture is drawn twice: name.jpg, and name@2x.jpg at twice the size for screens at 200 %,
// from the same drawing code (its coordinates stay those of the 100 % picture).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include "core/image/GifWriter.h"

namespace {

QString g_dir;
int g_scale = 1; // 2 while the @2x pictures are drawn
const QString Cjk = QStringLiteral("Noto Sans CJK SC");

// The title colours: one vertical gradient shared by every window's title area, so pictures cut from
// one window's header sit seamlessly on another's.
constexpr int HeaderHeight = 110;
const QColor HeaderTop(0x2a, 0x78, 0xcf);
const QColor HeaderBottom(0x0d, 0x45, 0x86);
const QColor Accent(0xf2, 0x8a, 0x1e);
const QColor Ink(0x24, 0x3b, 0x55);
const QColor PageBack(0xee, 0xf3, 0xf9);
const QColor Line(0xc5, 0xd3, 0xe3);

QFont font(int pixels, bool bold = false)
{
    QFont f(Cjk);
    f.setPixelSize(pixels);
    f.setBold(bold);
    f.setHintingPreference(QFont::PreferFullHinting);
    return f;
}

void save(const QImage& image, QString name)
{
    if (g_scale != 1)
        name.insert(name.lastIndexOf(QLatin1Char('.')), QStringLiteral("@%1x").arg(g_scale));
    const QString path = g_dir + QLatin1Char('/') + name;
    if (!image.convertToFormat(QImage::Format_RGB32).save(path, "JPEG", 95)) {
        std::fprintf(stderr, "pellor_artwork: cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
}

// A picture of w x h at 100 %; at 200 % it has twice the pixels and paints in the same coordinates.
QImage canvas(int w, int h, QColor fill = Qt::white)
{
    QImage image(w * g_scale, h * g_scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(g_scale);
    image.fill(fill);
    return image;
}

// A piece of a canvas, by its coordinates at 100 %.
QImage cut(const QImage& image, const QRect& r)
{
    return image.copy(QRect(r.topLeft() * g_scale, r.size() * g_scale));
}

void header(QPainter& p, QRectF r)
{
    // Anchored at y 0 of the window, whatever rectangle is filled.
    QLinearGradient g(0, 0, 0, HeaderHeight);
    g.setColorAt(0, HeaderTop);
    g.setColorAt(0.3, QColor(0x1e, 0x66, 0xb8));
    g.setColorAt(1, HeaderBottom);
    p.fillRect(r, g);
}

// A soft light sweep over the header, fixed in window coordinates like the gradient.
void headerSheen(QPainter& p, QRectF r)
{
    p.save();
    p.setClipRect(r);
    QRadialGradient glow(QPointF(180, -140), 420);
    glow.setColorAt(0, QColor(255, 255, 255, 60));
    glow.setColorAt(1, QColor(255, 255, 255, 0));
    p.fillRect(r, glow);
    p.restore();
}

// ----- title buttons -------------------------------------------------------------------------------

enum class Glyph
{
    Menu,
    Minimize,
    Maximize,
    Restore,
    Close
};

void drawGlyph(QPainter& p, Glyph glyph, QRectF r)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(Qt::white, 1.6);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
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

// A title button drawn into a window's artwork at `r` (window coordinates): resting on the title
// gradient, or lit as its hover picture.
void titleButton(QPainter& p, Glyph glyph, QRectF r, bool lit)
{
    if (lit) {
        p.fillRect(r, glyph == Glyph::Close ? QColor(0xe2, 0x3b, 0x3b) : QColor(0x4a, 0x93, 0xe6));
    }
    drawGlyph(p, glyph, r);
}

// A hover picture of a title button: `w` × 21, to be shown at the button's top left corner.
QImage titleHover(Glyph glyph, int w, bool lit, int windowTop = 1)
{
    QImage image = canvas(w, 21);
    QPainter p(&image);
    p.translate(0, -windowTop);
    header(p, QRectF(0, windowTop, w, 21));
    titleButton(p, glyph, QRectF(0, windowTop, w, 21), lit);
    return image;
}

// ----- icons ---------------------------------------------------------------------------------------

using Icon = std::function<void(QPainter&, QPointF centre, double size)>;

QPen iconPen(QColor c, double width = 2.2)
{
    QPen pen(c, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

void iconPerson(QPainter& p, QPointF c, double s)
{
    p.drawEllipse(QPointF(c.x(), c.y() - s * 0.18), s * 0.2, s * 0.2);
    QPainterPath body;
    body.moveTo(c.x() - s * 0.36, c.y() + s * 0.42);
    body.cubicTo(c.x() - s * 0.36, c.y() + s * 0.05, c.x() + s * 0.36, c.y() + s * 0.05, c.x() + s * 0.36,
                 c.y() + s * 0.42);
    p.drawPath(body);
}

void iconBoxes(QPainter& p, QPointF c, double s)
{
    const double b = s * 0.34;
    p.drawRect(QRectF(c.x() - b - 1, c.y() + 1, b, b));
    p.drawRect(QRectF(c.x() + 1, c.y() + 1, b, b));
    p.drawRect(QRectF(c.x() - b / 2, c.y() - b, b, b));
}

void iconRecycle(QPainter& p, QPointF c, double s)
{
    const QRectF r(c.x() - s * 0.36, c.y() - s * 0.36, s * 0.72, s * 0.72);
    p.drawArc(r, 30 * 16, 140 * 16);
    p.drawArc(r, 210 * 16, 140 * 16);
    const double a = s * 0.12;
    p.drawLine(QPointF(c.x() - s * 0.31, c.y() - s * 0.18),
               QPointF(c.x() - s * 0.31 - a, c.y() - s * 0.18 - a));
    p.drawLine(QPointF(c.x() - s * 0.31, c.y() - s * 0.18),
               QPointF(c.x() - s * 0.31 + a, c.y() - s * 0.18 - a));
    p.drawLine(QPointF(c.x() + s * 0.31, c.y() + s * 0.18),
               QPointF(c.x() + s * 0.31 - a, c.y() + s * 0.18 + a));
    p.drawLine(QPointF(c.x() + s * 0.31, c.y() + s * 0.18),
               QPointF(c.x() + s * 0.31 + a, c.y() + s * 0.18 + a));
}

void iconTv(QPainter& p, QPointF c, double s)
{
    p.drawRoundedRect(QRectF(c.x() - s * 0.42, c.y() - s * 0.32, s * 0.84, s * 0.56), 3, 3);
    p.drawLine(QPointF(c.x() - s * 0.18, c.y() + s * 0.4), QPointF(c.x() + s * 0.18, c.y() + s * 0.4));
    p.drawLine(QPointF(c.x(), c.y() + s * 0.24), QPointF(c.x(), c.y() + s * 0.4));
}

void iconCoin(QPainter& p, QPointF c, double s)
{
    p.drawEllipse(c, s * 0.4, s * 0.4);
    p.drawLine(QPointF(c.x() - s * 0.14, c.y() - s * 0.2), QPointF(c.x(), c.y() - s * 0.02));
    p.drawLine(QPointF(c.x() + s * 0.14, c.y() - s * 0.2), QPointF(c.x(), c.y() - s * 0.02));
    p.drawLine(QPointF(c.x(), c.y() - s * 0.02), QPointF(c.x(), c.y() + s * 0.24));
    p.drawLine(QPointF(c.x() - s * 0.14, c.y() + s * 0.04), QPointF(c.x() + s * 0.14, c.y() + s * 0.04));
    p.drawLine(QPointF(c.x() - s * 0.14, c.y() + s * 0.13), QPointF(c.x() + s * 0.14, c.y() + s * 0.13));
}

void iconBubble(QPainter& p, QPointF c, double s)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(c.x() - s * 0.42, c.y() - s * 0.34, s * 0.84, s * 0.56), 6, 6);
    p.drawPath(path);
    p.drawPolyline(
        QPolygonF({QPointF(c.x() - s * 0.2, c.y() + s * 0.22), QPointF(c.x() - s * 0.26, c.y() + s * 0.42),
                   QPointF(c.x() - s * 0.02, c.y() + s * 0.22)}));
    for (int i = -1; i <= 1; ++i)
        p.drawPoint(QPointF(c.x() + i * s * 0.18, c.y() - s * 0.06));
}

void iconShop(QPainter& p, QPointF c, double s)
{
    p.drawRect(QRectF(c.x() - s * 0.36, c.y() - s * 0.08, s * 0.72, s * 0.48));
    QPainterPath awning;
    awning.moveTo(c.x() - s * 0.42, c.y() - s * 0.08);
    awning.lineTo(c.x() - s * 0.32, c.y() - s * 0.38);
    awning.lineTo(c.x() + s * 0.32, c.y() - s * 0.38);
    awning.lineTo(c.x() + s * 0.42, c.y() - s * 0.08);
    awning.closeSubpath();
    p.drawPath(awning);
    p.drawRect(QRectF(c.x() - s * 0.1, c.y() + s * 0.14, s * 0.2, s * 0.26));
}

void iconChart(QPainter& p, QPointF c, double s)
{
    p.drawLine(QPointF(c.x() - s * 0.4, c.y() + s * 0.38), QPointF(c.x() + s * 0.4, c.y() + s * 0.38));
    const double w = s * 0.14;
    const double heights[] = {0.3, 0.55, 0.42, 0.7};
    for (int i = 0; i < 4; ++i) {
        const double x = c.x() - s * 0.33 + i * s * 0.2;
        p.drawRect(QRectF(x, c.y() + s * 0.38 - s * heights[i], w, s * heights[i]));
    }
}

void iconQuestion(QPainter& p, QPointF c, double s)
{
    p.drawEllipse(c, s * 0.4, s * 0.4);
    QFont f = font(int(s * 0.52), true);
    p.setFont(f);
    p.drawText(QRectF(c.x() - s * 0.4, c.y() - s * 0.42, s * 0.8, s * 0.8), Qt::AlignCenter,
               QStringLiteral("?"));
}

void iconGuide(QPainter& p, QPointF c, double s)
{
    p.drawRoundedRect(QRectF(c.x() - s * 0.3, c.y() - s * 0.4, s * 0.6, s * 0.8), 3, 3);
    for (int i = 0; i < 3; ++i)
        p.drawLine(QPointF(c.x() - s * 0.16, c.y() - s * 0.18 + i * s * 0.18),
                   QPointF(c.x() + s * 0.16, c.y() - s * 0.18 + i * s * 0.18));
}

void iconPlay(QPainter& p, QPointF c, double s)
{
    p.drawEllipse(c, s * 0.4, s * 0.4);
    QPainterPath tri;
    tri.moveTo(c.x() - s * 0.1, c.y() - s * 0.18);
    tri.lineTo(c.x() + s * 0.2, c.y());
    tri.lineTo(c.x() - s * 0.1, c.y() + s * 0.18);
    tri.closeSubpath();
    p.drawPath(tri);
}

void iconPlus(QPainter& p, QPointF c, double s)
{
    p.drawLine(QPointF(c.x() - s * 0.3, c.y()), QPointF(c.x() + s * 0.3, c.y()));
    p.drawLine(QPointF(c.x(), c.y() - s * 0.3), QPointF(c.x(), c.y() + s * 0.3));
}

void iconMinus(QPainter& p, QPointF c, double s)
{
    p.drawLine(QPointF(c.x() - s * 0.3, c.y()), QPointF(c.x() + s * 0.3, c.y()));
}

void iconLink(QPainter& p, QPointF c, double s)
{
    p.drawRoundedRect(QRectF(c.x() - s * 0.42, c.y() - s * 0.14, s * 0.5, s * 0.28), s * 0.14, s * 0.14);
    p.drawRoundedRect(QRectF(c.x() - s * 0.08, c.y() - s * 0.14, s * 0.5, s * 0.28), s * 0.14, s * 0.14);
}

void iconDownload(QPainter& p, QPointF c, double s)
{
    p.drawLine(QPointF(c.x(), c.y() - s * 0.36), QPointF(c.x(), c.y() + s * 0.14));
    p.drawPolyline(QPolygonF({QPointF(c.x() - s * 0.2, c.y() - s * 0.04), QPointF(c.x(), c.y() + s * 0.16),
                              QPointF(c.x() + s * 0.2, c.y() - s * 0.04)}));
    p.drawLine(QPointF(c.x() - s * 0.34, c.y() + s * 0.36), QPointF(c.x() + s * 0.34, c.y() + s * 0.36));
}

// A header tile button (module buttons, the login window's help buttons): icon over caption.
void tileButton(QPainter& p, QRectF r, const Icon& icon, const QString& caption, bool lit)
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
    p.setPen(iconPen(lit ? QColor(0xff, 0xd2, 0x8a) : Qt::white, 2.0));
    p.setBrush(Qt::NoBrush);
    icon(p, QPointF(r.center().x(), r.top() + 23), 30);
    p.setPen(Qt::white);
    p.setFont(font(12, lit));
    p.drawText(QRectF(r.left(), r.bottom() - 21, r.width(), 16), Qt::AlignCenter, caption);
    p.restore();
}

// ----- the login window ----------------------------------------------------------------------------

struct LoginButton
{
    const char* name;
    QRect rect;
};

enum class Face
{
    Primary,
    Secondary,
    Service
};

void faceButton(QPainter& p, QRectF r, Face face, const Icon& icon, const QString& caption, bool lit)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QRectF box = r.adjusted(0.5, 0.5, -0.5, -0.5);
    QLinearGradient g(box.topLeft(), box.bottomLeft());
    QColor text;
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
    if (icon) {
        p.setPen(iconPen(face == Face::Service ? QColor(0x2a, 0x74, 0xc8) : text, 1.6));
        p.setBrush(Qt::NoBrush);
        icon(p, QPointF(box.left() + 17, box.center().y()), 16);
        p.setPen(text);
        p.setFont(font(13));
        p.drawText(QRectF(box.left() + 28, box.top(), box.width() - 31, box.height()),
                   Qt::AlignVCenter | Qt::AlignLeft, caption);
    } else {
        p.setPen(text);
        p.setFont(font(14, true));
        p.drawText(box, Qt::AlignCenter, caption);
    }
    p.restore();
}

QImage drawLogin(const QString& lit)
{
    QImage image = canvas(880, 516, PageBack);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    // Header with the brand.
    header(p, QRectF(0, 0, 880, 105));
    headerSheen(p, QRectF(0, 0, 880, 105));
    QRectF emblem(22, 38, 46, 46);
    QLinearGradient eg(emblem.topLeft(), emblem.bottomLeft());
    eg.setColorAt(0, QColor(0xff, 0xb0, 0x4a));
    eg.setColorAt(1, QColor(0xe8, 0x70, 0x10));
    p.setPen(Qt::NoPen);
    p.setBrush(eg);
    p.drawRoundedRect(emblem, 10, 10);
    p.setPen(Qt::white);
    p.setFont(font(30, true));
    p.drawText(emblem.adjusted(0, -2, 0, 0), Qt::AlignCenter, QStringLiteral("P"));
    p.setFont(font(28, true));
    p.drawText(QRectF(80, 34, 200, 34), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Pellor"));
    p.setFont(font(14));
    p.setPen(QColor(0xd6, 0xe8, 0xff));
    p.drawText(QRectF(82, 66, 260, 20), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("门店销售终端 · 家电下乡 以旧换新"));

    // Title buttons.
    titleButton(p, Glyph::Menu, QRectF(785, 0, 31, 21), lit == QLatin1String("qzv_fzcd"));
    titleButton(p, Glyph::Minimize, QRectF(816, 1, 27, 20), lit == QLatin1String("qzv_zxh"));
    titleButton(p, Glyph::Close, QRectF(844, 1, 26, 19), lit == QLatin1String("qzv_quit"));

    // Help tiles.
    tileButton(p, QRectF(628, 35, 69, 62), iconQuestion, QStringLiteral("常见问题"),
               lit == QLatin1String("qzv_cjwt"));
    tileButton(p, QRectF(711, 35, 69, 62), iconGuide, QStringLiteral("申请指南"),
               lit == QLatin1String("qzv_sqzn"));
    tileButton(p, QRectF(791, 35, 69, 62), iconPlay, QStringLiteral("功能演示"),
               lit == QLatin1String("qzv_gnys"));

    // The login card.
    const QRectF card(12, 114, 252, 366);
    p.setPen(QPen(Line, 1));
    p.setBrush(Qt::white);
    p.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    p.setPen(Qt::NoPen);
    p.setBrush(Accent);
    p.drawRoundedRect(QRectF(30, 132, 4, 18), 2, 2);
    p.setPen(Ink);
    p.setFont(font(16, true));
    p.drawText(QRectF(42, 128, 200, 26), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("用户登录"));
    p.setFont(font(13));
    p.setPen(QColor(0x4a, 0x5d, 0x73));
    p.drawText(QRectF(30, 170, 64, 20), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("用户名："));
    p.drawText(QRectF(30, 204, 64, 20), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("密　码："));
    // The password box has no frame of its own: the artwork gives it one.
    p.setPen(QPen(QColor(0x8f, 0xb0, 0xd6), 1));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(99.5, 203.5, 137, 21));

    faceButton(p, QRectF(59, 242, 69, 29), Face::Primary, {}, QStringLiteral("登 录"),
               lit == QLatin1String("qzv_dl"));
    faceButton(p, QRectF(149, 242, 68, 30), Face::Secondary, {}, QStringLiteral("退 出"),
               lit == QLatin1String("qzv_tc"));

    p.setPen(QPen(QColor(0xdd, 0xe5, 0xee), 1));
    p.drawLine(QPointF(30, 300.5), QPointF(246, 300.5));
    p.setPen(QColor(0x7a, 0x8b, 0x9e));
    p.setFont(font(12));
    p.drawText(QRectF(37, 306, 200, 20), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("账户服务"));
    faceButton(p, QRectF(37, 331, 88, 32), Face::Service, iconPlus, QStringLiteral("账户申请"),
               lit == QLatin1String("qzv_zhsq"));
    faceButton(p, QRectF(152, 331, 88, 32), Face::Service, iconMinus, QStringLiteral("删除用户"),
               lit == QLatin1String("qzv_zhsc"));
    faceButton(p, QRectF(37, 384, 88, 32), Face::Service, iconLink, QStringLiteral("账户绑定"),
               lit == QLatin1String("qzv_zhbd"));
    faceButton(p, QRectF(152, 384, 88, 32), Face::Service, iconDownload, QStringLiteral("新版下载"),
               lit == QLatin1String("qzv_xbxz"));
    p.setPen(QColor(0x98, 0xa7, 0xb8));
    p.setFont(font(11));
    p.drawText(QRectF(24, 430, 228, 36), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
               QStringLiteral("请使用平台分配的门店账户登录\n忘记密码请联系当地服务商"));

    // Frame of the banner place.
    p.setPen(QPen(Line, 1));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(274.5, 111.5, 597, 377));

    // Status bar.
    QLinearGradient fg(0, 488, 0, 516);
    fg.setColorAt(0, QColor(0xe6, 0xec, 0xf4));
    fg.setColorAt(1, QColor(0xd3, 0xdd, 0xea));
    p.fillRect(QRectF(0, 488, 880, 28), fg);
    p.setPen(QColor(0xb9, 0xc8, 0xda));
    p.drawLine(QPointF(0, 488.5), QPointF(880, 488.5));
    p.setPen(QColor(0x7a, 0x8b, 0x9e));
    p.setFont(font(11));
    p.drawText(QRectF(560, 490, 306, 24), Qt::AlignRight | Qt::AlignVCenter,
               QStringLiteral("Pellor 门店终端  版本 1.0"));
    return image;
}

void drawLoginSet()
{
    save(drawLogin(QString()), QStringLiteral("login_bg.jpg"));
    const LoginButton buttons[] = {
        {"qzv_cjwt", {628, 35, 69, 62}},  {"qzv_sqzn", {711, 35, 69, 62}}, {"qzv_gnys", {791, 35, 69, 62}},
        {"qzv_dl", {59, 242, 69, 29}},    {"qzv_tc", {149, 242, 68, 30}},  {"qzv_zhsq", {37, 331, 88, 32}},
        {"qzv_zhsc", {152, 331, 88, 32}}, {"qzv_zhbd", {37, 384, 88, 32}}, {"qzv_xbxz", {152, 384, 88, 32}},
    };
    for (const LoginButton& b : buttons)
        save(cut(drawLogin(QString::fromLatin1(b.name)), b.rect),
             QString::fromLatin1(b.name) + QStringLiteral(".jpg"));
}

QImage bannerPicture()
{
    QImage image = canvas(596, 376);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    QLinearGradient sky(0, 0, 0, 376);
    sky.setColorAt(0, QColor(0xd9, 0xec, 0xff));
    sky.setColorAt(0.65, QColor(0xf6, 0xfa, 0xff));
    sky.setColorAt(1, QColor(0xe4, 0xee, 0xf8));
    p.fillRect(image.rect(), sky);
    QRadialGradient sun(QPointF(500, 60), 220);
    sun.setColorAt(0, QColor(255, 214, 150, 150));
    sun.setColorAt(1, QColor(255, 214, 150, 0));
    p.fillRect(image.rect(), sun);

    p.setPen(QColor(0x0f, 0x4a, 0x8c));
    p.setFont(font(36, true));
    p.drawText(QRectF(36, 40, 540, 50), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("家电下乡  以旧换新"));
    p.setPen(QColor(0x3b, 0x5b, 0x7e));
    p.setFont(font(18));
    p.drawText(QRectF(38, 96, 540, 30), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("补贴申领、销售登记、报表统计 一站办理"));
    QRectF pill(38, 142, 168, 34);
    p.setPen(Qt::NoPen);
    p.setBrush(Accent);
    p.drawRoundedRect(pill, 17, 17);
    p.setPen(Qt::white);
    p.setFont(font(15, true));
    p.drawText(pill, Qt::AlignCenter, QStringLiteral("门店服务平台"));

    // A row of appliances on a soft floor.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xc9, 0xdb, 0xee));
    p.drawEllipse(QRectF(40, 318, 520, 34));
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
void writeBannerMovie(const QImage& picture, const QString& path)
{
    const int frameCount = 16;
    std::vector<QImage> pictures;
    for (int f = 0; f < frameCount; ++f) {
        QImage frame = picture.convertToFormat(QImage::Format_RGB32);
        QPainter p(&frame);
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
        const QImage indexed = picture8.convertToFormat(QImage::Format_Indexed8, table, Qt::OrderedDither);
        pellor::GifFrame frame;
        frame.delayCentiseconds = 8;
        for (int y = 0; y < indexed.height(); ++y) {
            const uchar* line = indexed.constScanLine(y);
            frame.indices.insert(frame.indices.end(), line, line + indexed.width());
        }
        frames.push_back(std::move(frame));
    }
    frames.back().delayCentiseconds = 300; // rest on the plain picture before the next sweep
    const std::string gif = pellor::EncodeAnimatedGif(picture.width(), picture.height(), palette, frames);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(gif.data(), qint64(gif.size())) != qint64(gif.size())) {
        std::fprintf(stderr, "pellor_artwork: cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
}

// The program's icon for the desktop entry: a rounded tile in the header's blue with a shop front.
void drawIcon(const QString& path)
{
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
    p.end();
    if (!icon.save(path, "PNG")) {
        std::fprintf(stderr, "pellor_artwork: cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
}

void drawBanner(const QString& movieDir)
{
    const QImage picture = bannerPicture();
    save(picture, QStringLiteral("login_banner.jpg"));
    if (movieDir.isEmpty())
        return;
    writeBannerMovie(picture, movieDir + QStringLiteral("/flash1.qzv"));
    writeBannerMovie(picture, movieDir + QStringLiteral("/flash2.qzv"));
    drawIcon(movieDir + QStringLiteral("/pellor.png"));
}

// ----- the system lock -----------------------------------------------------------------------------

// The lock window is 343 × 266: a 31-high title strip, the body between 4-wide edges, an 8-high
// bottom strip. The body carries the frame of the password field (at 130,124 of the window) and the
// face of the unlock button (at 139,177, 68 × 27), whose lit face is its hover picture.
constexpr int LockWidth = 343;
constexpr int LockHeight = 266;
constexpr int LockTitle = 31;
constexpr int LockEdge = 4;
constexpr int LockBottom = 8;

QImage drawLockBody(bool lit)
{
    const int w = LockWidth - 2 * LockEdge;
    const int h = LockHeight - LockTitle - LockBottom;
    QImage image = canvas(w, h);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    QLinearGradient back(0, 0, 0, h);
    back.setColorAt(0, QColor(0xf6, 0xf9, 0xfd));
    back.setColorAt(1, PageBack);
    p.fillRect(image.rect(), back);
    // A padlock over the message.
    const QPointF c(w / 2.0, 26);
    p.setPen(iconPen(QColor(0x1e, 0x66, 0xb8), 3.2));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(c.x() - 11, c.y() - 22, 22, 26), 0, 180 * 16);
    p.setPen(Qt::NoPen);
    QLinearGradient body(c.x(), c.y() - 10, c.x(), c.y() + 16);
    body.setColorAt(0, HeaderTop);
    body.setColorAt(1, HeaderBottom);
    p.setBrush(body);
    p.drawRoundedRect(QRectF(c.x() - 16, c.y() - 10, 32, 24), 4, 4);
    p.setBrush(Accent);
    p.drawEllipse(QPointF(c.x(), c.y() + 1), 3.5, 3.5);
    p.setPen(Ink);
    p.setFont(font(13, true));
    p.drawText(QRectF(0, 44, w, 18), Qt::AlignCenter, QStringLiteral("系统已锁定"));
    p.setPen(QColor(0x4a, 0x5d, 0x73));
    p.setFont(font(12));
    p.drawText(QRectF(0, 63, w, 16), Qt::AlignCenter, QStringLiteral("请输入登录密码解除锁定"));
    // The field (130,124 of the window, 135 × 16) has no frame of its own.
    const QPointF field(130 - LockEdge, 124 - LockTitle);
    p.drawText(QRectF(field.x() - 76, field.y() - 2, 70, 20), Qt::AlignRight | Qt::AlignVCenter,
               QStringLiteral("登录密码："));
    p.setPen(QPen(QColor(0x8f, 0xb0, 0xd6), 1));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(field.x() - 2.5, field.y() - 2.5, 139, 20));
    faceButton(p, QRectF(139 - LockEdge, 177 - LockTitle, 68, 27), Face::Primary, {}, QStringLiteral("解 锁"),
               lit);
    return image;
}

void drawLockSet()
{
    {
        QImage title = canvas(LockWidth, LockTitle);
        QPainter p(&title);
        header(p, QRectF(0, 0, LockWidth, LockTitle));
        headerSheen(p, QRectF(0, 0, LockWidth, LockTitle));
        p.setPen(QColor(0x0b, 0x3c, 0x75));
        p.drawLine(0, LockTitle - 1, LockWidth, LockTitle - 1);
        save(title, QStringLiteral("lock_title.jpg"));
    }
    save(drawLockBody(false), QStringLiteral("lock_body.jpg"));
    save(cut(drawLockBody(true), QRect(139 - LockEdge, 177 - LockTitle, 68, 27)),
         QStringLiteral("qzv_js.jpg"));
    {
        QImage edge = canvas(LockEdge, 8, QColor(0x15, 0x56, 0x9e));
        QPainter p(&edge);
        p.setPen(QColor(0x3b, 0x7f, 0xcc));
        p.drawLine(1, 0, 1, 8);
        save(edge, QStringLiteral("lock_edge.jpg"));
    }
    {
        QImage bottom = canvas(8, LockBottom, QColor(0x15, 0x56, 0x9e));
        QPainter p(&bottom);
        p.setPen(QColor(0x3b, 0x7f, 0xcc));
        p.drawLine(0, 1, 8, 1);
        save(bottom, QStringLiteral("lock_bottom.jpg"));
    }
}

// ----- the account window --------------------------------------------------------------------------

void drawAccountSet()
{
    {
        QImage tile = canvas(8, 31);
        QPainter p(&tile);
        header(p, QRectF(0, 0, 8, 31));
        p.setPen(QColor(0x0b, 0x3c, 0x75));
        p.drawLine(0, 30, 8, 30);
        save(tile, QStringLiteral("acct_title.jpg"));
    }
    {
        // The right end carries the faces of minimise, maximise and close (at right - 94, - 66, - 39).
        QImage right = canvas(96, 31);
        QPainter p(&right);
        header(p, QRectF(0, 0, 96, 31));
        p.setPen(QColor(0x0b, 0x3c, 0x75));
        p.drawLine(0, 30, 96, 30);
        titleButton(p, Glyph::Minimize, QRectF(2, 1, 28, 20), false);
        titleButton(p, Glyph::Maximize, QRectF(30, 1, 28, 20), false);
        titleButton(p, Glyph::Close, QRectF(57, 1, 28, 20), false);
        save(right, QStringLiteral("acct_titleRight.jpg"));
    }
    {
        QImage edge = canvas(6, 8, QColor(0x15, 0x56, 0x9e));
        QPainter p(&edge);
        p.setPen(QColor(0x3b, 0x7f, 0xcc));
        p.drawLine(1, 0, 1, 8);
        save(edge, QStringLiteral("acct_edge.jpg"));
    }
    auto footer = [](int w) {
        QImage image = canvas(w, 26);
        QPainter p(&image);
        QLinearGradient g(0, 0, 0, 26);
        g.setColorAt(0, QColor(0xe6, 0xec, 0xf4));
        g.setColorAt(1, QColor(0xcf, 0xda, 0xe8));
        p.fillRect(image.rect(), g);
        p.setPen(QColor(0xb9, 0xc8, 0xda));
        p.drawLine(0, 0, w, 0);
        return image;
    };
    save(footer(8), QStringLiteral("acct_bottom.jpg"));
    save(footer(8), QStringLiteral("main_footer.jpg"));
    {
        QImage corner = footer(15);
        QPainter p(&corner);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x8a, 0x9c, 0xb2));
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j <= i; ++j)
                p.drawEllipse(QPointF(12 - j * 4, 23 - (i - j) * 4 - j * 0), 1.1, 1.1);
        save(corner, QStringLiteral("acct_corner.jpg"));
        save(corner, QStringLiteral("main_corner.jpg"));
    }
    {
        QImage edge = canvas(6, 8, QColor(0x15, 0x56, 0x9e));
        QPainter p(&edge);
        p.setPen(QColor(0x3b, 0x7f, 0xcc));
        p.drawLine(1, 0, 1, 8);
        save(edge, QStringLiteral("main_edge.jpg"));
    }
}

// ----- the main window header ----------------------------------------------------------------------

struct Module
{
    const char* name;
    const char* caption;
    Icon icon;
};

const Module Modules[] = {
    {"qzv_wdzh", "我的账户", iconPerson},  {"qzv_kcgl", "库存管理", iconBoxes},
    {"qzv_jjhs", "旧机回收", iconRecycle}, {"qzv_jdxs", "家电销售", iconTv},
    {"qzv_zfbt", "政府补贴", iconCoin},    {"qzv_zxts", "咨询投诉", iconBubble},
    {"qzv_zxsp", "在线商铺", iconShop},    {"qzv_mdbb", "门店报表", iconChart},
};

constexpr int ModuleTop = 34;
constexpr int ModuleWidth = 70;
constexpr int ModuleHeight = 62;
constexpr int HeadLeftWidth = 640;

QImage drawHeadLeft(bool withTradeIn, const char* lit)
{
    QImage image = canvas(HeadLeftWidth, HeaderHeight);
    QPainter p(&image);
    header(p, QRectF(0, 0, HeadLeftWidth, HeaderHeight));
    p.setPen(QPen(QColor(255, 255, 255, 40), 1));
    p.drawLine(QPointF(0, 27.5), QPointF(HeadLeftWidth, 27.5));
    int k = 0;
    for (const Module& m : Modules) {
        if (!withTradeIn && QLatin1String(m.name) == QLatin1String("qzv_jjhs"))
            continue;
        const QRectF r(7 + 78 * k, ModuleTop, ModuleWidth, ModuleHeight);
        tileButton(p, r, m.icon, QString::fromUtf8(m.caption),
                   lit && QLatin1String(lit) == QLatin1String(m.name));
        ++k;
    }
    return image;
}

void drawMainSet()
{
    save(drawHeadLeft(false, nullptr), QStringLiteral("qzv_head1.jpg"));
    save(drawHeadLeft(true, nullptr), QStringLiteral("qzv_head2.jpg"));
    // Hover pictures of the module buttons, cut from the eight-button header.
    int k = 0;
    for (const Module& m : Modules) {
        const QRect r(7 + 78 * k, ModuleTop, ModuleWidth, ModuleHeight);
        save(cut(drawHeadLeft(true, m.name), r), QString::fromLatin1(m.name) + QStringLiteral(".jpg"));
        ++k;
    }
    {
        QImage tile = canvas(8, HeaderHeight);
        QPainter p(&tile);
        header(p, QRectF(0, 0, 8, HeaderHeight));
        p.setPen(QPen(QColor(255, 255, 255, 40), 1));
        p.drawLine(QPointF(0, 27.5), QPointF(8, 27.5));
        save(tile, QStringLiteral("qzv_headMid.jpg"));
    }
    {
        // Right end of the header, anchored to the window's right edge: the menu, minimise,
        // maximise and close faces at right - 123, - 94, - 66, - 39, and the product mark.
        const int w = 160;
        QImage right = canvas(w, HeaderHeight);
        QPainter p(&right);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        header(p, QRectF(0, 0, w, HeaderHeight));
        p.setPen(QPen(QColor(255, 255, 255, 40), 1));
        p.drawLine(QPointF(0, 27.5), QPointF(w, 27.5));
        titleButton(p, Glyph::Menu, QRectF(w - 123, 1, 29, 20), false);
        titleButton(p, Glyph::Minimize, QRectF(w - 94, 1, 28, 20), false);
        titleButton(p, Glyph::Maximize, QRectF(w - 66, 1, 27, 20), false);
        titleButton(p, Glyph::Close, QRectF(w - 39, 1, 28, 20), false);
        p.setPen(Qt::white);
        p.setFont(font(24, true));
        p.drawText(QRectF(0, 44, w - 14, 30), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("Pellor"));
        p.setPen(QColor(0xd6, 0xe8, 0xff));
        p.setFont(font(12));
        p.drawText(QRectF(0, 74, w - 15, 18), Qt::AlignRight | Qt::AlignVCenter,
                   QStringLiteral("门店销售终端"));
        save(right, QStringLiteral("qzv_headRight.jpg"));
    }
}

void drawTitleButtons()
{
    save(titleHover(Glyph::Menu, 31, true, 0), QStringLiteral("qzv_fzcd.jpg"));
    save(titleHover(Glyph::Minimize, 28, true), QStringLiteral("qzv_zxh.jpg"));
    save(titleHover(Glyph::Close, 28, true), QStringLiteral("qzv_quit.jpg"));
    save(titleHover(Glyph::Maximize, 28, true), QStringLiteral("qzv_zdh.jpg"));
    save(titleHover(Glyph::Restore, 28, false), QStringLiteral("qzv_zdh2.jpg"));
    save(titleHover(Glyph::Restore, 28, true), QStringLiteral("qzv_zdh3.jpg"));
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: pellor_artwork <images folder> [<banner folder>]\n");
        return 2;
    }
    g_dir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(g_dir);
    for (g_scale = 1; g_scale <= 2; ++g_scale) {
        drawLoginSet();
        // The banner movies and the icon are not window artwork: drawn once.
        drawBanner(argc == 3 && g_scale == 1 ? QString::fromLocal8Bit(argv[2]) : QString());
        drawAccountSet();
        drawLockSet();
        drawMainSet();
        drawTitleButtons();
    }
    return 0;
}
