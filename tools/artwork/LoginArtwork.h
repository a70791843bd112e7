#pragma once

#include "tools/artwork/ArtworkKit.h"

namespace pellor::artwork {

// The login window's background (login_bg.jpg) and the hover pictures of its buttons, each named
// after its control.
void DrawLoginSet();

// The login window's background as it shows VERSION in its status bar; DrawLoginSet draws it with
// the version of this build.
QImage DrawLoginBackground(const QString& version);

// The controls whose faces and frames the login window's background carries, where it draws them.
CarriedRects LoginArtworkRects();

} // namespace pellor::artwork
