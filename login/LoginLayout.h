#pragma once

#include <string_view>

#include "core/LayoutRect.h"

namespace pellor {

constexpr int LoginWidth = 880;
constexpr int LoginHeight = 516;

// Where each control of the login window lies. The window places its controls from this table and
// the artwork generator draws the button faces, the password frame and the banner's frame from it:
// moving a control here moves its face in the artwork too.
inline constexpr LayoutControl LoginLayout[] = {
    {"Image1", {0, 0, LoginWidth, LoginHeight}}, // background artwork
    // The banner and the right-hand page share this place (the page starts out of view).
    {"Panel1", {275, 112, 596, 376}},
    {"WebBrowser1", {5000, 125, 790, 418}}, // the login exchange, never in view
    // Help tiles in the header.
    {"qzv_cjwt", {628, 35, 69, 62}},
    {"qzv_sqzn", {711, 35, 69, 62}},
    {"qzv_gnys", {791, 35, 69, 62}},
    // The form's commands.
    {"qzv_dl", {59, 242, 69, 29}},
    {"qzv_tc", {149, 242, 68, 30}},
    // Account services.
    {"qzv_zhsq", {37, 331, 88, 32}},
    {"qzv_zhsc", {152, 331, 88, 32}},
    {"qzv_zhbd", {37, 384, 88, 32}},
    {"qzv_xbxz", {152, 384, 88, 32}},
    // Title buttons.
    {"qzv_fzcd", {785, 0, 31, 21}},
    {"qzv_zxh", {816, 1, 27, 20}},
    {"qzv_quit", {844, 1, 26, 19}},
    // The fields; their captions are drawn in the artwork beside them.
    {"cbUser", {100, 170, 137, 20}},
    {"edPWD", {100, 206, 135, 16}},
    // Texts.
    {"lbAppName", {8, 8, 240, 14}},
    {"Label1", {14, 494, 69, 16}},
    {"lbEntypName", {83, 494, 395, 16}},
    {"Label3", {664, 494, 189, 16}},
};

constexpr LayoutRect LoginRect(std::string_view name)
{
    return FindLayoutRect(LoginLayout, name);
}

} // namespace pellor
