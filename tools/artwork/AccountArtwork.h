#pragma once

namespace pellor::artwork {

// The account window's title, edge, footer and corner pictures, and the main window's footer,
// corner and edge, which are drawn alike.
void DrawAccountSet();

} // namespace pellor::artwork
