#pragma once

#include <string_view>

#include "core/LayoutRect.h"

namespace pellor {

// The lock window is 343 × 266: a title strip, the body between two edges, a bottom strip. The body
// carries the frame of the password field and the face of the unlock button.
constexpr int LockWidth = 343;
constexpr int LockHeight = 266;
constexpr int LockTitleHeight = 31;
constexpr int LockBottomHeight = 8;
constexpr int LockEdgeWidth = 4;
constexpr int LockBodyHeight = LockHeight - LockTitleHeight - LockBottomHeight;
// The right end of the bottom strip is a picture of its own.
constexpr int LockBottomCornerWidth = 15;

// Where each control of the lock window lies. The window places its controls from this table and
// the artwork generator draws its pictures from it: the field's frame and the unlock button's face
// on the body follow the controls.
inline constexpr LayoutControl LockLayout[] = {
    {"Panel1", {0, 0, LockWidth, LockTitleHeight}}, // the title strip
    {"lbAppName", {8, 8, 300, 14}},                 // in the title strip
    {"Image4", {LockEdgeWidth, LockTitleHeight, LockWidth - 2 * LockEdgeWidth, LockBodyHeight}}, // body
    {"Image3", {0, LockTitleHeight, LockEdgeWidth, LockBodyHeight}},                             // left edge
    {"Image2", {LockWidth - LockEdgeWidth, LockTitleHeight, LockEdgeWidth, LockBodyHeight}},     // right edge
    {"Panel2", {0, LockHeight - LockBottomHeight, LockWidth, LockBottomHeight}}, // the bottom strip
    {"edPWD", {130, 124, 135, 16}},
    {"qzv_js", {139, 177, 68, 27}}, // unlock
};

constexpr LayoutRect LockRect(std::string_view name)
{
    return FindLayoutRect(LockLayout, name);
}

} // namespace pellor
