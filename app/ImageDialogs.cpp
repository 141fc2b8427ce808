/*
 * Answers the nodes' file requests with one shared browser: installing sets a handler that opens
 * it, drawImageDialogs runs it from frame to frame, and uninstalling undoes both.
 */
#include "app/ImageDialogs.h"

#include "app/Paths.h"

#include <iterator>
#include <utility>

#include "core/codecs/Codecs.h"
#include "nodes/FileRequest.h"

namespace app
{

FileBrowser& imageDialogBrowser()
{
    static FileBrowser browser;
    return browser;
}

void installImageDialogs()
{
    nodes::filerequest::setHandler([](nodes::filerequest::Request request) {
        const bool save = request.kind == nodes::filerequest::Kind::SaveImage;
        const size_t slash = request.current.find_last_of('/');
        // A current path of "/a/b.png" opens the browser in that path's folder, and a save also
        // starts with "b.png" as the name; a path without a slash is all name.
        const std::string name = slash == std::string::npos ? request.current : request.current.substr(slash + 1);
        std::vector<std::string> extensions = save ? core::writableExtensions() : core::readableExtensions();
        imageDialogBrowser().open(save ? FileBrowser::Mode::Save : FileBrowser::Mode::Open,
                                  save ? "Save image as" : "Open image",
                                  request.current.empty() ? std::string() : folderOf(request.current),
                                  std::move(extensions), std::move(request.chosen), save ? name : std::string());
    });
}

void uninstallImageDialogs()
{
    // The handler goes first, so no request can reopen the browser after the cancel.
    nodes::filerequest::setHandler(nullptr);
    imageDialogBrowser().cancel();
}

void drawImageDialogs() { imageDialogBrowser().draw(); }

} // namespace app
