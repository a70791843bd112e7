#pragma once

#include "tools/artwork/ArtworkKit.h"

namespace pellor::artwork {

// The lock window's pictures: the title strip, the body with the password field's frame and the
// unlock button's face, the unlock button's hover picture, an edge and the bottom strip.
void DrawLockSet();

// The pictures' places in the lock window and the controls whose faces and frames the body carries.
CarriedRects LockArtworkRects();

} // namespace pellor::artwork
