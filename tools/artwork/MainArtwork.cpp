/*
 * Draws the main window's header pieces and the title buttons' hover pictures, each saved under
 * its control's or piece's name. DrawHeadLeft paints the left part from the Modules table, either
 * with or without the qzv_jjhs tile. It is used both for the two saved left parts and as the
 * drawing from which each module's hover picture is cut. The middle tile and the right end repeat
 * the same header fill and the light line at y 27.5, so every piece carries them alike.
 */
#include "tools/artwork/MainArtwork.h"

#include <QLatin1String>

#include "tools/artwork/ArtworkIcons.h"
#include "tools/artwork/ArtworkKit.h"

namespace pellor::artwork {

namespace {

// `name` is both the control's name and the stem of its hover picture's file name.
struct Module
{
    const char* name;
    const char* caption;
    Icon icon;
};

// The order of this table fixes each tile's slot from the left.
const Module Modules[] = {
    {"qzv_wdzh", "我的账户", IconPerson},  {"qzv_kcgl", "库存管理", IconBoxes},
    {"qzv_jjhs", "旧机回收", IconRecycle}, {"qzv_jdxs", "家电销售", IconTv},
    {"qzv_zfbt", "政府补贴", IconCoin},    {"qzv_zxts", "咨询投诉", IconBubble},
    {"qzv_zxsp", "在线商铺", IconShop},    {"qzv_mdbb", "门店报表", IconChart},
};

constexpr int ModuleTop = 34;
constexpr int ModuleWidth = 70;
constexpr int ModuleHeight = 62;
// Eight tiles end at 7 + 78 × 7 + 70 = 623, which is within this width.
constexpr int HeadLeftWidth = 640;

// `k` counts the tiles actually drawn, not the table index. Without the trade-in tile every later
// tile moves one slot left; qzv_jdxs, for example, falls from x 241 to x 163. A null `lit` lights
// none.
QImage DrawHeadLeft(bool withTradeIn, const char* lit)
{
    QImage image = Canvas(HeadLeftWidth, HeaderHeight);
    QPainter p(&image);
    Header(p, QRectF(0, 0, HeadLeftWidth, HeaderHeight));
    p.setPen(QPen(QColor(255, 255, 255, 40), 1));
    p.drawLine(QPointF(0, 27.5), QPointF(HeadLeftWidth, 27.5));
    int k = 0;
    for (const Module& m : Modules) {
        if (!withTradeIn && QLatin1String(m.name) == QLatin1String("qzv_jjhs"))
            continue;
        const QRectF r(7 + 78 * k, ModuleTop, ModuleWidth, ModuleHeight);
        TileButton(p, r, m.icon, QString::fromUtf8(m.caption),
                   lit && QLatin1String(lit) == QLatin1String(m.name));
        ++k;
    }
    return image;
}

} // namespace

void DrawMainSet()
{
    Save(DrawHeadLeft(false, nullptr), QStringLiteral("qzv_head1.jpg"));
    Save(DrawHeadLeft(true, nullptr), QStringLiteral("qzv_head2.jpg"));
    // Hover pictures of the module buttons, cut from the eight-button header.
    int k = 0;
    // This loop advances `k` for every entry, so the cuts use the slots of the eight-tile header,
    // the one drawn here with withTradeIn true.
    for (const Module& m : Modules) {
        const QRect r(7 + 78 * k, ModuleTop, ModuleWidth, ModuleHeight);
        Save(Cut(DrawHeadLeft(true, m.name), r), QString::fromLatin1(m.name) + QStringLiteral(".jpg"));
        ++k;
    }
    {
        QImage tile = Canvas(8, HeaderHeight);
        QPainter p(&tile);
        Header(p, QRectF(0, 0, 8, HeaderHeight));
        p.setPen(QPen(QColor(255, 255, 255, 40), 1));
        p.drawLine(QPointF(0, 27.5), QPointF(8, 27.5));
        Save(tile, QStringLiteral("qzv_headMid.jpg"));
    }
    {
        // Right end of the header, anchored to the window's right edge: the menu, minimise,
        // maximise and close faces at right - 123, - 94, - 66, - 39, and the product mark.
        const int w = 160;
        QImage right = Canvas(w, HeaderHeight);
        QPainter p(&right);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        Header(p, QRectF(0, 0, w, HeaderHeight));
        p.setPen(QPen(QColor(255, 255, 255, 40), 1));
        p.drawLine(QPointF(0, 27.5), QPointF(w, 27.5));
        // The widths 29, 28, 27 and 28 join the faces edge to edge: -123 + 29 = -94, -94 + 28 =
        // -66, -66 + 27 = -39, and the close face ends 11 pixels from the right.
        TitleButton(p, Glyph::Menu, QRectF(w - 123, 1, 29, 20), false);
        TitleButton(p, Glyph::Minimize, QRectF(w - 94, 1, 28, 20), false);
        TitleButton(p, Glyph::Maximize, QRectF(w - 66, 1, 27, 20), false);
        TitleButton(p, Glyph::Close, QRectF(w - 39, 1, 28, 20), false);
        p.setPen(Qt::white);
        p.setFont(Font(24, true));
        p.drawText(QRectF(0, 44, w - 14, 30), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("Pellor"));
        p.setPen(QColor(0xd6, 0xe8, 0xff));
        p.setFont(Font(12));
        p.drawText(QRectF(0, 74, w - 15, 18), Qt::AlignRight | Qt::AlignVCenter,
                   QStringLiteral("门店销售终端"));
        Save(right, QStringLiteral("qzv_headRight.jpg"));
    }
}

void DrawTitleButtons()
{
    Save(TitleHover(Glyph::Menu, 31, true, 0), QStringLiteral("qzv_fzcd.jpg"));
    Save(TitleHover(Glyph::Minimize, 28, true), QStringLiteral("qzv_zxh.jpg"));
    Save(TitleHover(Glyph::Close, 28, true), QStringLiteral("qzv_quit.jpg"));
    Save(TitleHover(Glyph::Maximize, 28, true), QStringLiteral("qzv_zdh.jpg"));
    // The Restore glyph is saved twice, once with the third argument false and once true, as
    // qzv_zdh2.jpg and qzv_zdh3.jpg.
    Save(TitleHover(Glyph::Restore, 28, false), QStringLiteral("qzv_zdh2.jpg"));
    Save(TitleHover(Glyph::Restore, 28, true), QStringLiteral("qzv_zdh3.jpg"));
}

} // namespace pellor::artwork
