/*
 * Draws the account window's title tiles, its edge, footer and corner pictures, and saves the
 * edge, footer and corner a second time under main-window names. Each picture is made with Canvas,
 * painted in its own block, and written by Save at the current scale.
 */
#include "tools/artwork/AccountArtwork.h"

#include <QLinearGradient>

#include "tools/artwork/ArtworkKit.h"

namespace pellor::artwork {

void DrawAccountSet()
{
    {
        QImage tile = Canvas(8, 31);
        QPainter p(&tile);
        // Header anchors its gradient at window y 0, so this 31-high tile carries only the top 31
        // of the gradient's 110 rows.
        Header(p, QRectF(0, 0, 8, 31));
        p.setPen(QColor(0x0b, 0x3c, 0x75));
        p.drawLine(0, 30, 8, 30);
        Save(tile, QStringLiteral("acct_title.jpg"));
    }
    {
        // The right end carries the faces of minimise, maximise and close (at right - 94, - 66, - 39).
        QImage right = Canvas(96, 31);
        QPainter p(&right);
        Header(p, QRectF(0, 0, 96, 31));
        p.setPen(QColor(0x0b, 0x3c, 0x75));
        p.drawLine(0, 30, 96, 30);
        // Unlit, TitleButton paints only the white glyph over the header. DrawGlyph centres it
        // 13.5 right of and 10.5 below each 28×20 rectangle's corner.
        TitleButton(p, Glyph::Minimize, QRectF(2, 1, 28, 20), false);
        TitleButton(p, Glyph::Maximize, QRectF(30, 1, 28, 20), false);
        TitleButton(p, Glyph::Close, QRectF(57, 1, 28, 20), false);
        Save(right, QStringLiteral("acct_titleRight.jpg"));
    }
    {
        // The account and main windows share one edge.
        QImage edge = Canvas(6, 8, QColor(0x15, 0x56, 0x9e));
        QPainter p(&edge);
        p.setPen(QColor(0x3b, 0x7f, 0xcc));
        p.drawLine(1, 0, 1, 8);
        Save(edge, QStringLiteral("acct_edge.jpg"));
        Save(edge, QStringLiteral("main_edge.jpg"));
    }
    // The footer is a 26-high vertical gradient with a one-pixel line along its top; only the
    // width changes between uses.
    auto footer = [](int w) {
        QImage image = Canvas(w, 26);
        QPainter p(&image);
        QLinearGradient g(0, 0, 0, 26);
        g.setColorAt(0, QColor(0xe6, 0xec, 0xf4));
        g.setColorAt(1, QColor(0xcf, 0xda, 0xe8));
        p.fillRect(image.rect(), g);
        p.setPen(QColor(0xb9, 0xc8, 0xda));
        p.drawLine(0, 0, w, 0);
        return image;
    };
    // The 8-wide strips are tiles, not end pieces.
    Save(footer(8), QStringLiteral("acct_bottom.jpg"));
    Save(footer(8), QStringLiteral("main_footer.jpg"));
    {
        QImage corner = footer(15);
        QPainter p(&corner);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x8a, 0x9c, 0xb2));
        // Row i holds i + 1 dots at x = 12 - 4j, y = 23 - 4(i - j): (12,23); (12,19), (8,23);
        // (12,15), (8,19), (4,23). That makes a six-dot triangle in the footer's lower right
        // corner.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j <= i; ++j)
                p.drawEllipse(QPointF(12 - j * 4, 23 - (i - j) * 4 - j * 0), 1.1, 1.1);
        Save(corner, QStringLiteral("acct_corner.jpg"));
        Save(corner, QStringLiteral("main_corner.jpg"));
    }
}

} // namespace pellor::artwork
