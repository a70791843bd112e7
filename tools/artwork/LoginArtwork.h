#pragma once

#include "tools/artwork/ArtworkKit.h"

namespace pellor::artwork {

// The login window's background (login_bg.jpg) and the hover pictures of its buttons, each named
// after its control.
void DrawLoginSet();

// The controls whose faces and frames the login window's background carries, where it draws them.
CarriedRects LoginArtworkRects();

} // namespace pellor::artwork
