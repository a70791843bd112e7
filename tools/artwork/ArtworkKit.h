#pragma once

// The drawing kit of the artwork generator: where pictures are written and at which scale, the
// title colours, fonts, and the faces every window's artwork shares (title buttons, header tiles,
// face buttons). Every picture is drawn in the coordinates of its 100 % size; at 200 % it has twice
// the pixels.

#include <functional>
#include <vector>

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QRectF>
#include <QString>

#include "core/LayoutRect.h"

namespace pellor::artwork {

// The folder the pictures are written into, and the scale they are drawn at: 1, or 2 while the
// @2x pictures are drawn.
void SetOutputFolder(const QString& folder);
void SetScale(int scale);

// The title colours: one vertical gradient shared by every window's title area, so pictures cut from
// one window's header sit seamlessly on another's.
constexpr int HeaderHeight = 110;
inline const QColor HeaderTop(0x2a, 0x78, 0xcf);
inline const QColor HeaderBottom(0x0d, 0x45, 0x86);
inline const QColor Accent(0xf2, 0x8a, 0x1e);
inline const QColor Ink(0x24, 0x3b, 0x55);
inline const QColor PageBack(0xee, 0xf3, 0xf9);
inline const QColor Line(0xc5, 0xd3, 0xe3);

QFont Font(int pixels, bool bold = false);
// Writes a picture as name.jpg, or name@2x.jpg at 200 %; a picture that cannot be written ends the
// program.
void Save(const QImage& image, QString name);
// A picture of w x h at 100 %; at 200 % it has twice the pixels and paints in the same coordinates.
QImage Canvas(int w, int h, QColor fill = Qt::white);
// A piece of a canvas, by its coordinates at 100 %.
QImage Cut(const QImage& image, const QRect& r);
void Header(QPainter& p, QRectF r);
// A soft light sweep over the header, fixed in window coordinates like the gradient.
void HeaderSheen(QPainter& p, QRectF r);

// What a picture carries for the controls of its window: each control whose face or frame it draws,
// with the control's rectangle in window coordinates.
using CarriedRects = std::vector<LayoutControl>;

// ----- title buttons -------------------------------------------------------------------------------

enum class Glyph
{
    Menu,
    Minimize,
    Maximize,
    Restore,
    Close
};

void DrawGlyph(QPainter& p, Glyph glyph, QRectF r);
// A title button drawn into a window's artwork at `r` (window coordinates): resting on the title
// gradient, or lit as its hover picture.
void TitleButton(QPainter& p, Glyph glyph, QRectF r, bool lit);
// A hover picture of a title button: `w` × 21, to be shown at the button's top left corner.
QImage TitleHover(Glyph glyph, int w, bool lit, int windowTop = 1);

// ----- buttons with icons and captions -------------------------------------------------------------

using Icon = std::function<void(QPainter&, QPointF centre, double size)>;

QPen IconPen(QColor c, double width = 2.2);
// A header tile button (module buttons, the login window's help buttons): icon over caption.
void TileButton(QPainter& p, QRectF r, const Icon& icon, const QString& caption, bool lit);

enum class Face
{
    Primary,
    Secondary,
    Service
};

// A button of a form: a rounded face with a caption, and an icon before it when one is given.
void FaceButton(QPainter& p, QRectF r, Face face, const Icon& icon, const QString& caption, bool lit);

} // namespace pellor::artwork
