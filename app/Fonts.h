// The user interface's font: Dear ImGui's built-in one, which covers Latin-1 only, with the few
// typographic marks the interface writes ("Open…", "Save As…", "—") merged in from a system font.
#pragma once

namespace app
{

// Adds the default font to the current context's atlas and merges the marks from the first
// readable system font among the usual Debian paths. Without one, those marks show as '?' and
// nothing else changes. Call once, before the first frame.
void loadFonts();

} // namespace app
