/*
 * Outline icons for buttons, each drawn from a centre c with every length a fraction of the size
 * s. They draw with whatever pen and brush the caller set; TileButton and FaceButton set an
 * IconPen and no brush first. At s 30, an icon reaching 0.42s spans about 12.6 pixels each side of
 * the centre.
 */
#include "tools/artwork/ArtworkIcons.h"

#include <QPainterPath>

#include "tools/artwork/ArtworkKit.h"

namespace pellor::artwork {

void IconPerson(QPainter& p, QPointF c, double s)
{
    // The head is a circle of radius 0.2s, 0.18s above the centre. The shoulders are a cubic from
    // (-0.36s, 0.42s) to (0.36s, 0.42s) that bulges up towards 0.05s.
    p.drawEllipse(QPointF(c.x(), c.y() - s * 0.18), s * 0.2, s * 0.2);
    QPainterPath body;
    body.moveTo(c.x() - s * 0.36, c.y() + s * 0.42);
    body.cubicTo(c.x() - s * 0.36, c.y() + s * 0.05, c.x() + s * 0.36, c.y() + s * 0.05, c.x() + s * 0.36,
                 c.y() + s * 0.42);
    p.drawPath(body);
}

void IconBoxes(QPainter& p, QPointF c, double s)
{
    // Three squares of side 0.34s: two side by side below the centre with a 2-pixel gap between
    // them, and one centred on top.
    const double b = s * 0.34;
    p.drawRect(QRectF(c.x() - b - 1, c.y() + 1, b, b));
    p.drawRect(QRectF(c.x() + 1, c.y() + 1, b, b));
    p.drawRect(QRectF(c.x() - b / 2, c.y() - b, b, b));
}

void IconRecycle(QPainter& p, QPointF c, double s)
{
    const QRectF r(c.x() - s * 0.36, c.y() - s * 0.36, s * 0.72, s * 0.72);
    // Angles are in sixteenths of a degree. The two 140° arcs run from 30° to 170° and from 210°
    // to 350°, leaving gaps near 0° and 180°.
    p.drawArc(r, 30 * 16, 140 * 16);
    p.drawArc(r, 210 * 16, 140 * 16);
    const double a = s * 0.12;
    // (-0.31s, -0.18s) is the point at 150° on the 0.36s circle. The two strokes meet there in a V
    // arrowhead; the last pair does the same at 330°.
    p.drawLine(QPointF(c.x() - s * 0.31, c.y() - s * 0.18),
               QPointF(c.x() - s * 0.31 - a, c.y() - s * 0.18 - a));
    p.drawLine(QPointF(c.x() - s * 0.31, c.y() - s * 0.18),
               QPointF(c.x() - s * 0.31 + a, c.y() - s * 0.18 - a));
    p.drawLine(QPointF(c.x() + s * 0.31, c.y() + s * 0.18),
               QPointF(c.x() + s * 0.31 - a, c.y() + s * 0.18 + a));
    p.drawLine(QPointF(c.x() + s * 0.31, c.y() + s * 0.18),
               QPointF(c.x() + s * 0.31 + a, c.y() + s * 0.18 + a));
}

void IconTv(QPainter& p, QPointF c, double s)
{
    // The screen spans -0.32s to 0.24s, so the stem runs from the screen's bottom edge down to the
    // foot line at 0.4s.
    p.drawRoundedRect(QRectF(c.x() - s * 0.42, c.y() - s * 0.32, s * 0.84, s * 0.56), 3, 3);
    p.drawLine(QPointF(c.x() - s * 0.18, c.y() + s * 0.4), QPointF(c.x() + s * 0.18, c.y() + s * 0.4));
    p.drawLine(QPointF(c.x(), c.y() + s * 0.24), QPointF(c.x(), c.y() + s * 0.4));
}

void IconCoin(QPainter& p, QPointF c, double s)
{
    p.drawEllipse(c, s * 0.4, s * 0.4);
    // Two diagonals meet at -0.02s above a stem down to 0.24s, crossed by two bars at 0.04s and
    // 0.13s.
    p.drawLine(QPointF(c.x() - s * 0.14, c.y() - s * 0.2), QPointF(c.x(), c.y() - s * 0.02));
    p.drawLine(QPointF(c.x() + s * 0.14, c.y() - s * 0.2), QPointF(c.x(), c.y() - s * 0.02));
    p.drawLine(QPointF(c.x(), c.y() - s * 0.02), QPointF(c.x(), c.y() + s * 0.24));
    p.drawLine(QPointF(c.x() - s * 0.14, c.y() + s * 0.04), QPointF(c.x() + s * 0.14, c.y() + s * 0.04));
    p.drawLine(QPointF(c.x() - s * 0.14, c.y() + s * 0.13), QPointF(c.x() + s * 0.14, c.y() + s * 0.13));
}

void IconBubble(QPainter& p, QPointF c, double s)
{
    QPainterPath path;
    // The tail's ends both lie on the box's bottom edge at 0.22s and dip to 0.42s. The three dots
    // sit at -0.06s, halfway between the box's top (-0.34s) and bottom.
    path.addRoundedRect(QRectF(c.x() - s * 0.42, c.y() - s * 0.34, s * 0.84, s * 0.56), 6, 6);
    p.drawPath(path);
    p.drawPolyline(
        QPolygonF({QPointF(c.x() - s * 0.2, c.y() + s * 0.22), QPointF(c.x() - s * 0.26, c.y() + s * 0.42),
                   QPointF(c.x() - s * 0.02, c.y() + s * 0.22)}));
    for (int i = -1; i <= 1; ++i)
        p.drawPoint(QPointF(c.x() + i * s * 0.18, c.y() - s * 0.06));
}

void IconShop(QPainter& p, QPointF c, double s)
{
    p.drawRect(QRectF(c.x() - s * 0.36, c.y() - s * 0.08, s * 0.72, s * 0.48));
    QPainterPath awning;
    // The awning is a closed trapezoid, ±0.42s wide at its foot and ±0.32s at its top. The door
    // ends at 0.40s, flush with the body's bottom.
    awning.moveTo(c.x() - s * 0.42, c.y() - s * 0.08);
    awning.lineTo(c.x() - s * 0.32, c.y() - s * 0.38);
    awning.lineTo(c.x() + s * 0.32, c.y() - s * 0.38);
    awning.lineTo(c.x() + s * 0.42, c.y() - s * 0.08);
    awning.closeSubpath();
    p.drawPath(awning);
    p.drawRect(QRectF(c.x() - s * 0.1, c.y() + s * 0.14, s * 0.2, s * 0.26));
}

void IconChart(QPainter& p, QPointF c, double s)
{
    p.drawLine(QPointF(c.x() - s * 0.4, c.y() + s * 0.38), QPointF(c.x() + s * 0.4, c.y() + s * 0.38));
    const double w = s * 0.14;
    // Bar heights are fractions of s, measured up from the baseline at 0.38s.
    const double heights[] = {0.3, 0.55, 0.42, 0.7};
    for (int i = 0; i < 4; ++i) {
        // Bars of 0.14s start every 0.2s from -0.33s. At s 30 they start at -9.9, -3.9, 2.1 and
        // 8.1, and the last ends at 0.41s.
        const double x = c.x() - s * 0.33 + i * s * 0.2;
        p.drawRect(QRectF(x, c.y() + s * 0.38 - s * heights[i], w, s * heights[i]));
    }
}

void IconQuestion(QPainter& p, QPointF c, double s)
{
    p.drawEllipse(c, s * 0.4, s * 0.4);
    // The pixel size truncates 0.52s: at s 16 it is 8.
    QFont f = Font(int(s * 0.52), true);
    p.setFont(f);
    p.drawText(QRectF(c.x() - s * 0.4, c.y() - s * 0.42, s * 0.8, s * 0.8), Qt::AlignCenter,
               QStringLiteral("?"));
}

void IconGuide(QPainter& p, QPointF c, double s)
{
    p.drawRoundedRect(QRectF(c.x() - s * 0.3, c.y() - s * 0.4, s * 0.6, s * 0.8), 3, 3);
    for (int i = 0; i < 3; ++i)
        p.drawLine(QPointF(c.x() - s * 0.16, c.y() - s * 0.18 + i * s * 0.18),
                   QPointF(c.x() + s * 0.16, c.y() - s * 0.18 + i * s * 0.18));
}

void IconPlay(QPainter& p, QPointF c, double s)
{
    p.drawEllipse(c, s * 0.4, s * 0.4);
    QPainterPath tri;
    // The vertices' x values are -0.1s, 0.2s and -0.1s, which average to 0. The triangle's
    // centroid therefore falls on the circle's centre.
    tri.moveTo(c.x() - s * 0.1, c.y() - s * 0.18);
    tri.lineTo(c.x() + s * 0.2, c.y());
    tri.lineTo(c.x() - s * 0.1, c.y() + s * 0.18);
    tri.closeSubpath();
    p.drawPath(tri);
}

void IconPlus(QPainter& p, QPointF c, double s)
{
    // Each arm reaches 0.3s from the centre.
    p.drawLine(QPointF(c.x() - s * 0.3, c.y()), QPointF(c.x() + s * 0.3, c.y()));
    p.drawLine(QPointF(c.x(), c.y() - s * 0.3), QPointF(c.x(), c.y() + s * 0.3));
}

void IconMinus(QPainter& p, QPointF c, double s)
{
    p.drawLine(QPointF(c.x() - s * 0.3, c.y()), QPointF(c.x() + s * 0.3, c.y()));
}

void IconLink(QPainter& p, QPointF c, double s)
{
    // The corner radius 0.14s is half the 0.28s height, giving round-ended pills. They overlap
    // between -0.08s and 0.08s.
    p.drawRoundedRect(QRectF(c.x() - s * 0.42, c.y() - s * 0.14, s * 0.5, s * 0.28), s * 0.14, s * 0.14);
    p.drawRoundedRect(QRectF(c.x() - s * 0.08, c.y() - s * 0.14, s * 0.5, s * 0.28), s * 0.14, s * 0.14);
}

void IconDownload(QPainter& p, QPointF c, double s)
{
    p.drawLine(QPointF(c.x(), c.y() - s * 0.36), QPointF(c.x(), c.y() + s * 0.14));
    // The chevron's apex at 0.16s sits just below the stem's end at 0.14s. The tray line lies at
    // 0.36s.
    p.drawPolyline(QPolygonF({QPointF(c.x() - s * 0.2, c.y() - s * 0.04), QPointF(c.x(), c.y() + s * 0.16),
                              QPointF(c.x() + s * 0.2, c.y() - s * 0.04)}));
    p.drawLine(QPointF(c.x() - s * 0.34, c.y() + s * 0.36), QPointF(c.x() + s * 0.34, c.y() + s * 0.36));
}

} // namespace pellor::artwork
