/*
 * Draws one parameter's row with Dear ImGui and applies the edit to its value. paramWidget picks
 * the field by the type the value holds; the number, colour and text fields edit a copy and write
 * it back only when it is acceptable and different, so a true result means the stored value
 * changed. A menu on the row can then restore the declared default. Nothing is kept here between
 * frames, and the caller passes in the shared label width.
 */
#include "nodes/ParamWidgets.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "nodes/ParamsJson.h"

namespace nodes
{

namespace
{
constexpr float kFieldWidth = 120.0f;

// " px", " %%" (a printf format: the per cent sign doubled), or nothing.
std::string unitSuffix(const core::ParamDecl& d)
{
    std::string s;
    if (d.unit && *d.unit)
    {
        s = " ";
        for (const char* c = d.unit; *c; ++c)
            s += *c == '%' ? std::string("%%") : std::string(1, *c);
    }
    return s;
}

// Decimals enough to show a fine step (a tenth of the declared one).
int decimalsOf(const core::ParamDecl& d)
{
    // A step of 0.1 makes fine 0.01 and gives 2 decimals, a step of 1 gives 1, and no step gives
    // 2. The 1e-9 keeps a logarithm that lands a hair above a whole number from adding a decimal.
    const double fine = d.step > 0 ? d.step / 10.0 : 0.01;
    return std::clamp((int)std::ceil(-std::log10(fine) - 1e-9), 0, 6);
}

// The drag speed per pixel. Dear ImGui itself speeds a drag up tenfold while Shift is held; here
// Shift is for fine steps, so the speed it is given then is a hundredth of the step.
float dragSpeed(const core::ParamDecl& d)
{
    const float step = d.step > 0 ? (float)d.step : 1.0f;
    // With a step of 1, Shift gives 0.01 here, which ImGui's tenfold turns into 0.1 per pixel.
    return ImGui::GetIO().KeyShift ? step / 100.0f : step;
}

bool intField(const core::ParamDecl& d, int64_t* v)
{
    const int64_t lo = intMin(d), hi = intMax(d);
    const std::string format = "%lld" + unitSuffix(d);
    int64_t x = *v;
    ImGui::SetNextItemWidth(kFieldWidth);
    ImGui::DragScalar("##value", ImGuiDataType_S64, &x, dragSpeed(d), &lo, &hi, format.c_str(),
                      ImGuiSliderFlags_AlwaysClamp);
    // Also pulls in a stored value that was already out of range, and that counts as a change: 150
    // in a range of 0 to 100 becomes 100 without any input. std::clamp needs lo <= hi, so the
    // range must contain a whole number.
    x = std::clamp(x, lo, hi);
    if (x == *v)
        return false;
    *v = x;
    return true;
}

bool floatField(const core::ParamDecl& d, double* v)
{
    const double lo = d.min, hi = d.max;
    const std::string format = "%." + std::to_string(decimalsOf(d)) + "f" + unitSuffix(d);
    double x = *v;
    ImGui::SetNextItemWidth(kFieldWidth);
    ImGui::DragScalar("##value", ImGuiDataType_Double, &x, dragSpeed(d), &lo, &hi, format.c_str(),
                      ImGuiSliderFlags_AlwaysClamp);
    // Tested before the clamp, because a NaN compares false with both ends and would pass through
    // it into *v.
    if (!std::isfinite(x))
        return false;
    x = std::clamp(x, lo, hi);
    if (x == *v)
        return false;
    *v = x;
    return true;
}

bool choiceField(const core::ParamDecl& d, std::string* v)
{
    bool changed = false;
    ImGui::SetNextItemWidth(kFieldWidth);
    if (ImGui::BeginCombo("##value", v->c_str()))
    {
        for (const std::string& option : d.choices)
        {
            const bool current = option == *v;
            if (ImGui::Selectable(option.c_str(), current) && !current)
            {
                *v = option;
                changed = true;
            }
            if (current)
                ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }
    return changed;
}

bool colorField(const core::ParamDecl& d, core::Color* c)
{
    const bool rgba = d.colorChannels == 4;
    float f[4] = {c->r / 255.0f, c->g / 255.0f, c->b / 255.0f, c->a / 255.0f};
    const ImGuiColorEditFlags flags = ImGuiColorEditFlags_NoOptions | ImGuiColorEditFlags_Uint8 |
                                      ImGuiColorEditFlags_DisplayRGB | ImGuiColorEditFlags_InputRGB;
    ImGui::SetNextItemWidth(kFieldWidth * (rgba ? 1.6f : 1.3f));
    const bool edited = rgba ? ImGui::ColorEdit4("##value", f, flags) : ImGui::ColorEdit3("##value", f, flags);
    if (!edited)
        return false;
    // Rounds to the nearest byte, since dividing by 255 and multiplying back can land just below
    // the original, and truncation would then lose one.
    auto byte = [](float x) { return (int)std::lround(std::clamp(x, 0.0f, 1.0f) * 255.0f); };
    // A three-channel colour is stored with alpha 255, whatever alpha it had before.
    const core::Color next{byte(f[0]), byte(f[1]), byte(f[2]), rgba ? byte(f[3]) : 255};
    if (next == *c)
        return false;
    *c = next;
    return true;
}

bool textField(const core::ParamDecl& d, std::string* v, bool* openFile)
{
    std::string text = *v;
    ImGui::SetNextItemWidth(kFieldWidth);
    const bool entered = ImGui::InputText("##value", &text, ImGuiInputTextFlags_EnterReturnsTrue);
    if (d.isPath)
    {
        ImGui::SameLine();
        *openFile = ImGui::Button("Open\xE2\x80\xA6");
    }
    // A path changes once the typing is done, so that no half-typed name is read.
    const bool done = entered || ImGui::IsItemDeactivatedAfterEdit();
    if (!done || text == *v || (d.isPath && text.find('\0') != std::string::npos))
        return false;
    *v = std::move(text);
    return true;
}
} // namespace

// Measured in the current font, so call it with the font the rows use. No parameters gives 0.
float paramLabelWidth(const core::KindDecl& kind)
{
    float w = 0.0f;
    for (const core::ParamDecl& d : kind.params)
        w = std::max(w, ImGui::CalcTextSize(d.label).x);
    return w;
}

ParamEvent paramWidget(const core::ParamDecl& decl, core::ParamValue* value, float labelWidth)
{
    ParamEvent ev;
    // The name keeps this row's "##value" and "param-menu" apart from those of other rows, so
    // names must differ within a node.
    ImGui::PushID(decl.name);
    ImGui::BeginGroup();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(decl.label);
    ImGui::SameLine(labelWidth + ImGui::GetStyle().ItemSpacing.x * 2.0f);
    // The held type decides, not decl.type; only a string needs the declaration, to tell a choice
    // from a text. Points are shown as a count and not edited here.
    if (int64_t* i = std::get_if<int64_t>(value))
        ev.changed = intField(decl, i);
    else if (double* x = std::get_if<double>(value))
        ev.changed = floatField(decl, x);
    else if (bool* b = std::get_if<bool>(value))
        ev.changed = ImGui::Checkbox("##value", b);
    else if (std::string* s = std::get_if<std::string>(value))
        ev.changed = decl.type == core::ParamType::Choice ? choiceField(decl, s) : textField(decl, s, &ev.openFile);
    else if (core::Color* c = std::get_if<core::Color>(value))
        ev.changed = colorField(decl, c);
    else if (const auto* pts = std::get_if<std::vector<core::Point>>(value))
        ImGui::TextDisabled("%d points", (int)pts->size());
    // Closing the group makes label and field one item, so the rectangle read next covers the
    // whole row, which the right-click test relies on.
    ImGui::EndGroup();
    ev.rowMin = ImGui::GetItemRectMin();
    ev.rowMax = ImGui::GetItemRectMax();

    // The whole row, label included, offers the reset; on release, so that the canvas's own
    // right-click menu (opened on the press) gives way to it.
    if (ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
        ImGui::IsMouseHoveringRect(ev.rowMin, ev.rowMax) &&
        ImGui::IsMouseReleased(ImGuiMouseButton_Right))
        ImGui::OpenPopup("param-menu");
    if (ImGui::BeginPopup("param-menu"))
    {
        if (ImGui::MenuItem("Reset to default") && *value != decl.defaultValue)
        {
            *value = decl.defaultValue;
            ev.changed = true;
        }
        ImGui::EndPopup();
    }
    ImGui::PopID();
    return ev;
}

} // namespace nodes
