// Windows that are windows: the main window's place goes into the settings file and comes back
// from it (through the same atomic writer and safe reader the application uses), a place off
// every display is not restored, and the interface's windows, popups and dialogs are opaque.
#include "app/Style.h"
#include "app/WindowPlace.h"

#include <string>

#include "harness.h"
#include "ini_settings.h"
#include "temp_folder.h"

namespace
{

app::WindowPlace placeOf(int x, int y, int w, int h, bool maximized)
{
    app::WindowPlace p;
    p.hasPos = p.hasSize = true;
    p.x = x;
    p.y = y;
    p.width = w;
    p.height = h;
    p.maximized = maximized;
    return p;
}

} // namespace

TEST(WindowPlace, TheSettingsFileKeepsThePlaceBetweenRuns)
{
    support::TempFolder dir;
    const std::string ini = dir / "imgui.ini";
    const app::WindowPlace places[] = {placeOf(-1200, 40, 900, 700, false), placeOf(100, 80, 1600, 1000, true)};
    for (const app::WindowPlace& written : places)
    {
        SCOPED_TRACE(written.x);
        {
            harness::HeadlessHost run;
            app::keepWindowPlace(nullptr, [&] { return written; });
            ASSERT_TRUE(NodeGraph::SaveIniSettingsAtomically(ini.c_str()));
        }
        harness::HeadlessHost next;
        app::WindowPlace read;
        app::keepWindowPlace(&read, nullptr);
        ASSERT_TRUE(NodeGraph::LoadIniSettingsIfRegularFile(ini.c_str()));
        EXPECT_TRUE(read == written) << read.x << "," << read.y << " " << read.width << "x" << read.height << " "
                                     << read.maximized;
    }
}

TEST(WindowPlace, BadLinesAreIgnoredAndLeaveWhatWasRead)
{
    app::WindowPlace p = placeOf(10, 20, 800, 600, true);
    const char* const ignored[] = {"Pos=1,",
                                   "Pos=1,2,3",
                                   "Pos=99999999999999999999,0",
                                   "Pos=2000000,0",
                                   "Size=0,600",
                                   "Size=100000,600",
                                   "Size=-800,600",
                                   "Size=800x600",
                                   "Maximized=2",
                                   "Maximized=",
                                   "Posx=1,2",
                                   ""};
    for (const char* line : ignored)
    {
        app::readWindowPlaceLine(line, p);
        EXPECT_TRUE(p == placeOf(10, 20, 800, 600, true)) << line;
    }
    app::readWindowPlaceLine("Pos=-5,7", p);
    app::readWindowPlaceLine("Size=1024,768", p);
    app::readWindowPlaceLine("Maximized=0", p);
    EXPECT_TRUE(p == placeOf(-5, 7, 1024, 768, false));
}

TEST(WindowPlace, APlaceOffEveryDisplayIsNotRestored)
{
    // Two displays side by side, the left one below the desktop's top.
    const std::vector<app::ScreenRect> displays = {{0, 0, 1920, 1080}, {-1280, 200, 1280, 1024}};
    const struct
    {
        app::WindowPlace stored;
        bool position;
        int width, height;
    } cases[] = {
        {placeOf(100, 100, 1280, 720, false), true, 1280, 720},
        {placeOf(-1000, 300, 800, 600, false), true, 800, 600},   // on the second display
        {placeOf(1850, 500, 800, 600, false), true, 800, 600},    // 70 px of it on the first
        {placeOf(1870, 500, 800, 600, false), false, 800, 600},   // 50 px: too little to grab
        {placeOf(-1000, 100, 800, 600, false), false, 800, 600},  // above the second display's top
        {placeOf(3000, 100, 800, 600, true), false, 800, 600},    // a display that is gone
        {placeOf(100, 1060, 800, 600, false), false, 800, 600},   // its top edge below the bottom
        {placeOf(-2147483647, 0, 4000, 3000, false), false, 1920, 1080},  // shrunk to the largest display
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.stored.x) + "," + std::to_string(c.stored.y));
        const app::WindowPlace got = app::restorablePlace(c.stored, displays);
        EXPECT_EQ(got.hasPos, c.position);
        if (c.position)
        {
            EXPECT_EQ(got.x, c.stored.x);
            EXPECT_EQ(got.y, c.stored.y);
        }
        EXPECT_TRUE(got.hasSize);
        EXPECT_EQ(got.width, c.width);
        EXPECT_EQ(got.height, c.height);
        EXPECT_EQ(got.maximized, c.stored.maximized);
    }
    // Nothing stored: nothing restored.
    EXPECT_TRUE(app::restorablePlace(app::WindowPlace(), displays) == app::WindowPlace());
}

TEST(WindowStyle, WindowsPopupsAndDialogsAreOpaque)
{
    harness::HeadlessHost host;
    app::applyStyle(ImGui::GetStyle());
    for (ImGuiCol c : app::kOpaqueColors)
        EXPECT_EQ(ImGui::GetStyle().Colors[c].w, 1.0f) << ImGui::GetStyleColorName(c);

    // Drawn: each kind of window's background, its first primitive, is fully opaque.
    const char* const kinds[] = {"window", "popup", "modal"};
    for (int k = 0; k < 3; ++k)
    {
        SCOPED_TRACE(kinds[k]);
        ImGuiWindow* w = nullptr;
        for (int frame = 0; frame < 2; ++frame)
            host.frame([&] {
                if (k == 0)
                {
                    ImGui::Begin("Viewer");
                    ImGui::TextUnformatted("x");
                    w = ImGui::GetCurrentWindow();
                    ImGui::End();
                    return;
                }
                ImGui::OpenPopup(kinds[k]);
                if (k == 1 ? ImGui::BeginPopup(kinds[k]) : ImGui::BeginPopupModal(kinds[k]))
                {
                    ImGui::TextUnformatted("x");
                    w = ImGui::GetCurrentWindow();
                    ImGui::EndPopup();
                }
            });
        ASSERT_NE(w, nullptr);
        ASSERT_GT(w->DrawList->VtxBuffer.Size, 0);
        const ImU32 bg = w->DrawList->VtxBuffer[0].col;
        EXPECT_EQ(bg >> 24, 255u);
        EXPECT_EQ(bg, ImGui::GetColorU32(k == 0 ? ImGuiCol_WindowBg : ImGuiCol_PopupBg));
    }
}
