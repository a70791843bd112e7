#pragma once

#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pellor {

// A control's rectangle in a window's layout, in window coordinates at 100 %. The windows and the
// artwork generator read the same tables, so a button's face in the artwork lies where its control
// is; `to<QRect>()` or `to<QRectF>()` makes the toolkit's rectangle of it.
struct LayoutRect
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    constexpr int right() const { return x + width; }
    constexpr int bottom() const { return y + height; }
    // The same rectangle seen from a point of the window, e.g. from the picture it is drawn into.
    constexpr LayoutRect from(int originX, int originY) const
    {
        return {x - originX, y - originY, width, height};
    }
    template <typename Rect> Rect to() const { return Rect(x, y, width, height); }

    friend constexpr bool operator==(const LayoutRect&, const LayoutRect&) = default;
};

// One row of a layout table: the control's name (its object name in the window) and its rectangle.
struct LayoutControl
{
    std::string_view name;
    LayoutRect rect;
};

// The rectangle of `name` in a table. A name the table does not hold is a mistake of the program: in
// a constant expression it stops the build, at run time it throws.
constexpr LayoutRect FindLayoutRect(std::span<const LayoutControl> table, std::string_view name)
{
    for (const LayoutControl& control : table)
        if (control.name == name)
            return control.rect;
    throw std::out_of_range("no control " + std::string(name) + " in the layout table");
}

} // namespace pellor
