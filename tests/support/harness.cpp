/*
 * Runs Dear ImGui with neither window nor renderer and turns test gestures into the frames that
 * carry them out. The input methods only queue events in the context's IO; frame() takes them in
 * at NewFrame, runs the callback inside one full-size window and renders to draw data, which the
 * vertex helpers then read. The editor gestures alternate one queued event with one step(), so
 * each press or release is seen by a frame before the next event follows.
 */
#define IMGUI_DEFINE_MATH_OPERATORS
#include "harness.h"

#include <cfloat>

namespace harness
{

HeadlessHost::HeadlessHost()
{
    // Kept so the destructor can put it back; nested hosts must therefore end in reverse order of
    // creation.
    m_previous = ImGui::GetCurrentContext();
    m_context = ImGui::CreateContext();
    // Needed because CreateContext leaves an already current context in place.
    ImGui::SetCurrentContext(m_context);
    ImGuiIO& io = ImGui::GetIO();
    // No ini file, so window state neither loads from nor leaks into another run.
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1280.0f, 720.0f);
    // A fixed step ties ImGui's timing, such as double clicks, to frames run rather than to the
    // clock.
    io.DeltaTime = 1.0f / 60.0f;
    // As the application's OpenGL 3 renderer: draw lists may exceed 65,536 vertices.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    // Fetching the pixels builds the atlas, which NewFrame requires; the pixels themselves go
    // unused.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    io.Fonts->SetTexID((ImTextureID)(intptr_t)1);
    ImGui::StyleColorsDark();
}

HeadlessHost::~HeadlessHost()
{
    ImGui::DestroyContext(m_context);
    ImGui::SetCurrentContext(m_previous);
}

void HeadlessHost::frame(const std::function<void()>& fn)
{
    ImGui::SetCurrentContext(m_context);
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::Begin("Host", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar |
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoBringToFrontOnFocus);
    // Begin has already read both values, so popping here keeps them from windows that fn opens.
    ImGui::PopStyleVar(2);
    if (fn)
        fn();
    ImGui::End();
    ImGui::Render();
}

void HeadlessHost::mouseMove(ImVec2 pos) { m_context->IO.AddMousePosEvent(pos.x, pos.y); }
void HeadlessHost::mouseDown(int button) { m_context->IO.AddMouseButtonEvent(button, true); }
void HeadlessHost::mouseUp(int button) { m_context->IO.AddMouseButtonEvent(button, false); }
void HeadlessHost::mouseLeave() { m_context->IO.AddMousePosEvent(-FLT_MAX, -FLT_MAX); }
void HeadlessHost::wheel(float dy) { m_context->IO.AddMouseWheelEvent(0.0f, dy); }
void HeadlessHost::keyDown(ImGuiKey key) { m_context->IO.AddKeyEvent(key, true); }
void HeadlessHost::keyUp(ImGuiKey key) { m_context->IO.AddKeyEvent(key, false); }
void HeadlessHost::text(const char* utf8) { m_context->IO.AddInputCharactersUTF8(utf8); }

void HeadlessHost::ctrl(bool down)
{
    m_context->IO.AddKeyEvent(ImGuiMod_Ctrl, down);
    m_context->IO.AddKeyEvent(ImGuiKey_LeftCtrl, down);
}

ImDrawData* HeadlessHost::drawData() const
{
    // Valid is false before the first Render and between NewFrame and Render, hence null there.
    return m_context->Viewports[0]->DrawDataP.Valid ? &m_context->Viewports[0]->DrawDataP : nullptr;
}

std::vector<ImDrawVert> vertices(const ImDrawData* data)
{
    std::vector<ImDrawVert> out;
    if (!data)
        return out;
    for (const ImDrawList* list : data->CmdLists)
        out.insert(out.end(), list->VtxBuffer.begin(), list->VtxBuffer.end());
    return out;
}

ImRect boundsOfColor(const ImDrawData* data, ImU32 color)
{
    // Starts inverted, so the first Add sets both corners and no match leaves Min > Max.
    ImRect r(ImVec2(FLT_MAX, FLT_MAX), ImVec2(-FLT_MAX, -FLT_MAX));
    for (const ImDrawVert& v : vertices(data))
        if (v.col == color)
            r.Add(v.pos);
    return r;
}

int countColor(const ImDrawData* data, ImU32 color)
{
    int n = 0;
    for (const ImDrawVert& v : vertices(data))
        n += v.col == color;
    return n;
}

void EditorHost::step(int frames)
{
    for (int i = 0; i < frames; ++i)
        host.frame([this] { editor.update(); });
}

ImVec2 EditorHost::toScreen(ImVec2 grid) const
{
    const NodeGraph::ContainedContext& c = editor.context();
    // Scroll is added before scaling: origin 0, scroll 10, scale 2 take grid x 5 to 30.
    return ImVec2(c.origin().x + (grid.x + c.scroll().x) * c.scale(), c.origin().y + (grid.y + c.scroll().y) * c.scale());
}

ImVec2 EditorHost::canvasToScreen(ImVec2 canvas) const
{
    const NodeGraph::ContainedContext& c = editor.context();
    return ImVec2(c.origin().x + canvas.x * c.scale(), c.origin().y + canvas.y * c.scale());
}

void EditorHost::move(ImVec2 screen)
{
    host.mouseMove(screen);
    step();
}

void EditorHost::click(ImVec2 screen, int button)
{
    move(screen);
    host.mouseDown(button);
    step();
    host.mouseUp(button);
    step();
}

void EditorHost::drag(ImVec2 from, ImVec2 to, int button, int steps)
{
    move(from);
    host.mouseDown(button);
    step();
    for (int i = 1; i <= steps; ++i)
    {
        // Starting at i = 1 makes the last step land exactly on the target: 4 steps give t = 0.25,
        // 0.5, 0.75, 1.
        const float t = (float)i / (float)steps;
        move(ImVec2(from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t));
    }
    host.mouseUp(button);
    step();
}

void EditorHost::press(ImGuiKey key)
{
    host.keyDown(key);
    step();
    host.keyUp(key);
    step();
}

void EditorHost::link(NodeGraph::Pin* from, NodeGraph::Pin* to)
{
    drag(canvasToScreen(from->pinPoint()), canvasToScreen(to->pinPoint()));
}

} // namespace harness
