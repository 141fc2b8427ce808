// The Viewer's view arithmetic: fit, 1:1, and zooming around the mouse.
#include <gtest/gtest.h>

#include "app/Viewer.h"

using namespace app;

TEST(ViewerTransform, FitCentresTheWholeImageAndZoomKeepsThePointUnderTheMouse)
{
    struct Case
    {
        ImVec2 view;
        int w, h;
        float zoom;
        ImVec2 offset;
    };
    const Case cases[] = {
        {ImVec2(800, 600), 400, 300, 2.0f, ImVec2(0, 0)},
        {ImVec2(800, 600), 8000, 1000, 0.1f, ImVec2(0, 250)},
        {ImVec2(800, 600), 1000, 6000, 0.1f, ImVec2(350, 0)},
        {ImVec2(800, 600), 1, 1, 600.0f, ImVec2(100, 0)},
    };
    for (const Case& c : cases)
    {
        ViewerTransform t;
        t.fit(c.view, c.w, c.h);
        EXPECT_FLOAT_EQ(t.zoom, c.zoom);
        EXPECT_NEAR(t.offset.x, c.offset.x, 1e-3);
        EXPECT_NEAR(t.offset.y, c.offset.y, 1e-3);
        // The far corner lands inside the view, on its edge in one direction.
        const ImVec2 end = t.toView(ImVec2((float)c.w, (float)c.h));
        EXPECT_LE(end.x, c.view.x + 1e-3);
        EXPECT_LE(end.y, c.view.y + 1e-3);
    }

    ViewerTransform t;
    t.actualSize(ImVec2(800, 600), 200, 100);
    EXPECT_EQ(t.zoom, 1.0f);
    EXPECT_EQ(t.toImage(ImVec2(300, 250)).x, 0.0f);
    EXPECT_EQ(t.toImage(ImVec2(300, 250)).y, 0.0f);

    const ImVec2 mouse(437, 288);
    const ImVec2 before = t.toImage(mouse);
    for (float factor : {1.2f, 1.2f, 3.0f, 0.25f})
    {
        t.zoomAt(mouse, factor);
        const ImVec2 after = t.toImage(mouse);
        EXPECT_NEAR(after.x, before.x, 1e-3);
        EXPECT_NEAR(after.y, before.y, 1e-3);
    }
    // Zoom has bounds: nothing useful lies beyond them, and a zero zoom would divide by zero.
    for (int i = 0; i < 100; ++i)
        t.zoomAt(mouse, 0.5f);
    EXPECT_GE(t.zoom, 1.0f / 64.0f);
    for (int i = 0; i < 100; ++i)
        t.zoomAt(mouse, 2.0f);
    EXPECT_LE(t.zoom, 64.0f);
}
