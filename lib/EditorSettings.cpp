// EditorSettings.cpp: the editors' options in the host's settings file, one section per editor name.
#include "NodeEditor.h"

#include "imgui_access.h"

#include <cmath>
#include <cstdio>
#include <map>

namespace NodeGraph
{

namespace
{
const char* const kSettingsType = "NodeGraph";

struct Stored
{
    bool known = false;  // read from the file, or taken from an editor
    bool minimap = false;
    int corner = MinimapCorner_BottomRight;
    float size = MinimapDefaultSize;
};

// By editor name, for the whole process: what the file said, then what the editors hold.
std::map<std::string, Stored>& stored()
{
    static std::map<std::string, Stored> entries;
    return entries;
}

void* readOpen(const char* name)
{
    return &stored()[name];
}

void readLine(void* entry, const char* line)
{
    // Lines that do not parse, or values out of range, are left out: the editor's own stay.
    Stored& s = *static_cast<Stored*>(entry);
    int i = 0;
    float f = 0.0f;
    if (std::sscanf(line, "Minimap=%d", &i) == 1)
    {
        s.minimap = i != 0;
        s.known = true;
    }
    else if (std::sscanf(line, "MinimapCorner=%d", &i) == 1 && i >= MinimapCorner_BottomRight && i <= MinimapCorner_TopLeft)
    {
        s.corner = i;
        s.known = true;
    }
    else if (std::sscanf(line, "MinimapSize=%f", &f) == 1 && std::isfinite(f))
    {
        s.size = f;
        s.known = true;
    }
}

void writeAll(ImGuiTextBuffer* out)
{
    for (const auto& entry : stored())
    {
        // A name the file's section header cannot hold is not kept.
        if (!entry.second.known || entry.first.find_first_of("]\n\r") != std::string::npos)
            continue;
        const Stored& s = entry.second;
        out->appendf("[%s][%s]\nMinimap=%d\nMinimapCorner=%d\nMinimapSize=%.3f\n\n", kSettingsType, entry.first.c_str(),
                     s.minimap ? 1 : 0, s.corner, (double)s.size);
    }
}
} // namespace

void NodeEditor::registerSettings()
{
    ImGuiAccess::AddSettingsType(kSettingsType, readOpen, readLine, writeAll);
}

void NodeEditor::syncSettings()
{
    if (!ImGuiAccess::HasSettingsType(kSettingsType))
        return;
    Stored& s = stored()[m_name];
    if (!m_settingsRead)
    {
        // The file's word over the host's defaults, once.
        m_settingsRead = true;
        if (s.known)
        {
            m_minimap.enabled = s.minimap;
            m_minimap.corner = (MinimapCorner)s.corner;
            setMinimapSize(s.size);
            return;
        }
        s = Stored{true, m_minimap.enabled, m_minimap.corner, m_minimap.size};
        return;
    }
    if (s.minimap != m_minimap.enabled || s.corner != m_minimap.corner || s.size != m_minimap.size)
    {
        s = Stored{true, m_minimap.enabled, m_minimap.corner, m_minimap.size};
        ImGuiAccess::MarkSettingsChanged();
    }
}

} // namespace NodeGraph
