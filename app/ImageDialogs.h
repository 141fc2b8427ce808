// The application's answer to the nodes' file requests: one file browser for choosing images to
// open and files to save images to.
#pragma once

#include "app/FileBrowser.h"

namespace app
{

// Installs the file request handler of the nodes (filerequest::setHandler), served by one
// browser; call once, after the host Dear ImGui context exists.
void installImageDialogs();

// Removes the handler (nodes asking afterwards get nothing) and drops any open request.
void uninstallImageDialogs();

// Draws the browser while a request is open. Once per host frame, outside any window, before
// ImGui::Render().
void drawImageDialogs();

// The browser behind the requests, for tests and scripts (it exists from the first call on).
FileBrowser& imageDialogBrowser();

// The extensions offered are what the program reads (core::readableExtensions) when opening,
// and what it writes when saving.

} // namespace app
