/*
 * Turns a window's place into settings text and back, and cuts a stored place down to what the
 * present displays can show. Reading goes line by line: each accepted line fills its own part of
 * the place, so a bad one costs only that part. The stored place is then checked against the
 * displays, size first, because the position test needs the final width. One registration call
 * ties the reader and the writer to the settings file.
 */
#include "app/WindowPlace.h"

#include "ini_settings.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace app
{

namespace
{
// A whole number within [lo, hi] at p, ending at the returned pointer; null when there is none.
const char* readInt(const char* p, long lo, long hi, int* out)
{
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so a stale ERANGE would reject a good
    // number.
    errno = 0;
    const long v = std::strtol(p, &end, 10);
    if (end == p || errno == ERANGE || v < lo || v > hi)
        return nullptr;
    *out = (int)v;
    return end;
}

// "<key>=<a>,<b>" with both within the limits.
bool readPair(const char* line, const char* key, long lo, long hi, int* a, int* b)
{
    const size_t n = std::strlen(key);
    // A match over n characters proves the line is at least that long, so line[n] is readable, if
    // only as the terminator.
    if (std::strncmp(line, key, n) != 0 || line[n] != '=')
        return false;
    const char* p = readInt(line + n + 1, lo, hi, a);
    if (!p || *p != ',')
        return false;
    p = readInt(p + 1, lo, hi, b);
    // Trailing text fails the pair. By then a, and perhaps b, has been written, so callers may use
    // them only on true.
    return p && *p == '\0';
}
} // namespace

std::string windowPlaceRecord(const WindowPlace& place)
{
    std::string s = std::string("[") + kWindowPlaceType + "][" + kWindowPlaceName + "]\n";
    if (place.hasPos)
        s += "Pos=" + std::to_string(place.x) + "," + std::to_string(place.y) + "\n";
    if (place.hasSize)
        s += "Size=" + std::to_string(place.width) + "," + std::to_string(place.height) + "\n";
    s += std::string("Maximized=") + (place.maximized ? "1" : "0") + "\n\n";
    return s;
}

void readWindowPlaceLine(const char* line, WindowPlace& place)
{
    int a = 0, b = 0;
    // Desktop coordinates stay far inside int: a larger one is no place on any display.
    if (readPair(line, "Pos", -1000000, 1000000, &a, &b))
    {
        place.hasPos = true;
        place.x = a;
        place.y = b;
    }
    else if (readPair(line, "Size", kWindowSideMin, kWindowSideMax, &a, &b))
    {
        place.hasSize = true;
        place.width = a;
        place.height = b;
    }
    else if (std::strcmp(line, "Maximized=0") == 0 || std::strcmp(line, "Maximized=1") == 0)
    {
        // "Maximized=" takes indices 0 to 9, so the digit is at 10.
        place.maximized = line[10] == '1';
    }
}

WindowPlace restorablePlace(const WindowPlace& stored, const std::vector<ScreenRect>& displays)
{
    WindowPlace out;
    out.maximized = stored.maximized;
    if (stored.hasSize && stored.width >= kWindowSideMin && stored.height >= kWindowSideMin &&
        stored.width <= kWindowSideMax && stored.height <= kWindowSideMax)
    {
        out.hasSize = true;
        out.width = stored.width;
        out.height = stored.height;
        int widest = 0, tallest = 0;
        for (const ScreenRect& d : displays)
        {
            widest = std::max(widest, d.width);
            tallest = std::max(tallest, d.height);
        }
        if (widest > 0 && tallest > 0)
        {
            // The lower bound shrinks with the display: for a widest of 1366 a stored 1920 becomes
            // 1366, for a widest of 120 it becomes 120, not 160.
            out.width = std::max(std::min(out.width, widest), std::min(kWindowSideMin, widest));
            out.height = std::max(std::min(out.height, tallest), std::min(kWindowSideMin, tallest));
        }
    }
    if (stored.hasPos)
    {
        const int width = out.hasSize ? out.width : kDefaultWindowWidth;
        for (const ScreenRect& d : displays)
        {
            // In 64 bits: a display far out plus a wide window must not wrap around.
            const long long left = std::max<long long>(stored.x, d.x);
            const long long right = std::min<long long>((long long)stored.x + width, (long long)d.x + d.width);
            const bool topOn = stored.y >= d.y && (long long)stored.y + kOnScreenHeight <= (long long)d.y + d.height;
            // Without overlap the difference is zero or negative and fails. On a display spanning
            // 0 to 1920, a 1280 wide window at x = 1856 shows 64 and passes; at 1857 it shows 63
            // and fails.
            if (topOn && right - left >= kOnScreenWidth)
            {
                out.hasPos = true;
                out.x = stored.x;
                out.y = stored.y;
                break;
            }
        }
    }
    return out;
}

void keepWindowPlace(WindowPlace* stored, std::function<WindowPlace()> current)
{
    // The reader keeps the raw pointer, so *stored must live as long as these callbacks can run.
    NodeGraph::AddIniSettingsRecords(
        kWindowPlaceType,
        [stored](const char* name, const char* line) {
            if (stored && std::strcmp(name, kWindowPlaceName) == 0)
                readWindowPlaceLine(line, *stored);
        },
        [current = std::move(current)] { return current ? windowPlaceRecord(current()) : std::string(); });
}

} // namespace app
