#pragma once

#include <string>

namespace pellor::sim {

// An animated GIF (looping, a few frames) whose colours and pattern follow from `version` and
// `slot` (1 or 2), so that a new version is visibly a new banner and the same version is always
// the same bytes.
std::string MakeBannerGif(const std::string& version, int slot, int width = 640, int height = 160);

// Shapes of the banner folder's control file, for the client's edge cases.
enum class BannerLayout
{
    Normal,    // "flash1.qzv=V1" and "flash2.qzv=V2"
    Padded,    // the same with blanks around the versions
    Swapped,   // the two lines in the other order
    OneLine,   // only the flash1 line
    ThreeLines // a third, unrelated line
};

std::string MakeBannerControlFile(const std::string& v1, const std::string& v2, BannerLayout layout);
bool ParseBannerLayout(const std::string& text, BannerLayout& layout);

} // namespace pellor::sim
