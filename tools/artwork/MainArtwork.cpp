#include "tools/artwork/MainArtwork.h"

#include <QLatin1String>

#include "tools/artwork/ArtworkIcons.h"
#include "tools/artwork/ArtworkKit.h"

namespace pellor::artwork {

namespace {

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

} // namespace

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

} // namespace pellor::artwork
