#pragma once

namespace pellor::artwork {

// The main window's header: the left part with and without the trade-in module, the hover pictures
// of the module buttons, the middle tile and the right end.
void DrawMainSet();

// The hover pictures of the title buttons, which every window shows.
void DrawTitleButtons();

} // namespace pellor::artwork
