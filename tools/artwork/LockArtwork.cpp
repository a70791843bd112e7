#include "tools/artwork/LockArtwork.h"

#include <string_view>

#include <QLinearGradient>

#include "shell/LockLayout.h"

namespace pellor::artwork {

namespace {

// The body between the edges, with the field's frame and the unlock button's face resting or lit. Each
// control whose face or frame it draws is placed from the lock layout and listed in `carried`.
QImage DrawLockBody(bool lit, CarriedRects* carried = nullptr)
{
    const LayoutRect bodyPlace = LockRect("Image4");
    // A control's place on the body picture.
    auto place = [carried, &bodyPlace](std::string_view name) {
        const LayoutRect rect = LockRect(name);
        if (carried)
            carried->push_back({name, rect});
        return rect.from(bodyPlace.x, bodyPlace.y).to<QRectF>();
    };
    const int w = bodyPlace.width;
    const int h = bodyPlace.height;
    QImage image = Canvas(w, h);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    QLinearGradient back(0, 0, 0, h);
    back.setColorAt(0, QColor(0xf6, 0xf9, 0xfd));
    back.setColorAt(1, PageBack);
    p.fillRect(image.rect(), back);
    // A padlock over the message.
    const QPointF c(w / 2.0, 26);
    p.setPen(IconPen(QColor(0x1e, 0x66, 0xb8), 3.2));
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
    p.setFont(Font(13, true));
    p.drawText(QRectF(0, 44, w, 18), Qt::AlignCenter, QStringLiteral("系统已锁定"));
    p.setPen(QColor(0x4a, 0x5d, 0x73));
    p.setFont(Font(12));
    p.drawText(QRectF(0, 63, w, 16), Qt::AlignCenter, QStringLiteral("请输入登录密码解除锁定"));
    // The field has no frame of its own.
    const QRectF field = place("edPWD");
    p.drawText(QRectF(field.x() - 76, field.y() - 2, 70, 20), Qt::AlignRight | Qt::AlignVCenter,
               QStringLiteral("登录密码："));
    p.setPen(QPen(QColor(0x8f, 0xb0, 0xd6), 1));
    p.setBrush(Qt::white);
    p.drawRect(field.adjusted(-2.5, -2.5, 1.5, 1.5));
    FaceButton(p, place("qzv_js"), Face::Primary, {}, QStringLiteral("解 锁"), lit);
    return image;
}

// The title strip.
QImage DrawLockTitle()
{
    QImage title = Canvas(LockWidth, LockTitleHeight);
    QPainter p(&title);
    Header(p, QRectF(0, 0, LockWidth, LockTitleHeight));
    HeaderSheen(p, QRectF(0, 0, LockWidth, LockTitleHeight));
    p.setPen(QColor(0x0b, 0x3c, 0x75));
    p.drawLine(0, LockTitleHeight - 1, LockWidth, LockTitleHeight - 1);
    return title;
}

} // namespace

void DrawLockSet()
{
    Save(DrawLockTitle(), QStringLiteral("lock_title.jpg"));
    Save(DrawLockBody(false), QStringLiteral("lock_body.jpg"));
    const LayoutRect body = LockRect("Image4");
    Save(Cut(DrawLockBody(true), LockRect("qzv_js").from(body.x, body.y).to<QRect>()),
         QStringLiteral("qzv_js.jpg"));
    {
        QImage edge = Canvas(LockEdgeWidth, 8, QColor(0x15, 0x56, 0x9e));
        QPainter p(&edge);
        p.setPen(QColor(0x3b, 0x7f, 0xcc));
        p.drawLine(1, 0, 1, 8);
        Save(edge, QStringLiteral("lock_edge.jpg"));
    }
    {
        QImage bottom = Canvas(8, LockBottomHeight, QColor(0x15, 0x56, 0x9e));
        QPainter p(&bottom);
        p.setPen(QColor(0x3b, 0x7f, 0xcc));
        p.drawLine(0, 1, 8, 1);
        Save(bottom, QStringLiteral("lock_bottom.jpg"));
    }
}

CarriedRects LockArtworkRects()
{
    // The title and the body are stretched over their controls: their sizes must be the controls'.
    const QImage title = DrawLockTitle();
    CarriedRects carried{{"Panel1", {0, 0, title.width(), title.height()}}};
    const QImage body = DrawLockBody(false, &carried);
    const LayoutRect bodyPlace = LockRect("Image4");
    carried.push_back({"Image4", {bodyPlace.x, bodyPlace.y, body.width(), body.height()}});
    return carried;
}

} // namespace pellor::artwork
