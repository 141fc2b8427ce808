#include "app/ImageDialogs.h"

#include "app/Paths.h"

#include <iterator>
#include <utility>

#include "nodes/FileRequest.h"

namespace app
{

const char* const kImageExtensions[11] = {"png", "jpg", "jpeg", "bmp", "tga", "gif", "psd", "hdr", "pnm", "ppm", "pgm"};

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
        const std::string name = slash == std::string::npos ? request.current : request.current.substr(slash + 1);
        std::vector<std::string> extensions;
        if (save)
            extensions = {"png", "jpg", "jpeg", "bmp", "tga"};
        else
            extensions.assign(std::begin(kImageExtensions), std::end(kImageExtensions));
        imageDialogBrowser().open(save ? FileBrowser::Mode::Save : FileBrowser::Mode::Open,
                                  save ? "Save image as" : "Open image",
                                  request.current.empty() ? std::string() : folderOf(request.current),
                                  std::move(extensions), std::move(request.chosen), save ? name : std::string());
    });
}

void uninstallImageDialogs()
{
    nodes::filerequest::setHandler(nullptr);
    imageDialogBrowser().cancel();
}

void drawImageDialogs() { imageDialogBrowser().draw(); }

} // namespace app
