// The main window's size, position and maximised state between runs, kept as a record of the
// host's settings file (imgui.ini, written atomically with the rest of it). A place that would put
// the window off every display is not restored.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace app
{

struct WindowPlace
{
    bool hasPos = false;
    int x = 0, y = 0;
    bool hasSize = false;
    int width = 0, height = 0;
    bool maximized = false;

    bool operator==(const WindowPlace& o) const
    {
        return hasPos == o.hasPos && (!hasPos || (x == o.x && y == o.y)) && hasSize == o.hasSize &&
               (!hasSize || (width == o.width && height == o.height)) && maximized == o.maximized;
    }
};

// A display's usable area, in the desktop's coordinates.
struct ScreenRect
{
    int x = 0, y = 0, width = 0, height = 0;
};

// Window sides taken from the file (a smaller or larger one is not a window someone made).
constexpr int kWindowSideMin = 160;
constexpr int kWindowSideMax = 32768;
// The window's size when none is restored.
constexpr int kDefaultWindowWidth = 1280;
constexpr int kDefaultWindowHeight = 720;
// How much of the window's top edge must lie on a display for its place to be restored: enough to
// see it and drag it by its title bar.
constexpr int kOnScreenWidth = 64;
constexpr int kOnScreenHeight = 32;

// The record's section in the settings file: "[VarnNode][MainWindow]".
constexpr const char* kWindowPlaceType = "VarnNode";
constexpr const char* kWindowPlaceName = "MainWindow";

// The record's whole text, header included: "Pos=x,y", "Size=w,h" and "Maximized=0|1" lines
// (position and size only when known).
std::string windowPlaceRecord(const WindowPlace& place);
// Reads one line of the record into place. Anything else (another key, a malformed or out-of-range
// number) is ignored and leaves place as it was.
void readWindowPlaceLine(const char* line, WindowPlace& place);

// What of `stored` to restore on these displays: the size when it is within the limits (shrunk to
// fit the largest display), the position only when the window's top edge then shows at least
// kOnScreenWidth x kOnScreenHeight on one display, and the maximised state.
WindowPlace restorablePlace(const WindowPlace& stored, const std::vector<ScreenRect>& displays);

// Registers the record with the current Dear ImGui context before its settings file is read:
// *stored gets what the file holds, `current` gives what to write when the file is saved.
void keepWindowPlace(WindowPlace* stored, std::function<WindowPlace()> current);

} // namespace app
