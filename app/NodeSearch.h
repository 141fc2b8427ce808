// NodeSearch.h: the search popup that adds a node (Tab, Space or Shift+A on the canvas, and a link
// dragged to empty canvas), and the matcher behind it.
//
// [SECTION] Matching   searchScore(): words, initials, then any part of the label
// [SECTION] Popup      NodeSearch: a host popup at the mouse
#pragma once

#include <imgui.h>

#include <functional>
#include <string>
#include <vector>

#include "nodes/NodeKinds.h"

namespace app
{

//-----------------------------------------------------------------------------
// [SECTION] Matching
//-----------------------------------------------------------------------------

// How well a typed query names a label, case aside: -1 when it does not. Best is the start of the
// label ("con" for "Contrast"), then the starts of its words in order, as many letters of each as
// typed ("gb" and "gau bl" for "Gaussian Blur", "hs" for "Hue / Saturation"), then any part of it
// ("lur"). An empty query matches everything equally.
int searchScore(const std::string& query, const std::string& label);

//-----------------------------------------------------------------------------
// [SECTION] Popup
//-----------------------------------------------------------------------------

class NodeSearch
{
public:
    // Opens the popup with its corner at a host screen position, offering the kinds that `offer`
    // accepts (every kind when it is empty). `chosen` gets the kind picked with Enter or a click;
    // nothing is called when the popup closes without a choice (Escape, a click elsewhere).
    void open(ImVec2 screen, std::function<bool(const nodes::Kind&)> offer,
              std::function<void(const nodes::Kind&)> chosen);
    void close();
    bool isOpen() const { return m_open; }

    // Once per host frame, outside every window.
    void draw();

    // The kinds offered for the query typed so far, best first; the highlighted one.
    const std::vector<const nodes::Kind*>& matches() const { return m_matches; }
    int highlighted() const { return m_highlight; }
    const std::string& query() const { return m_query; }

    static constexpr const char* kPopupId = "Add node##search";

private:
    void refresh();

    bool m_open = false;
    bool m_opening = false;
    ImVec2 m_at = ImVec2(0, 0);
    std::string m_query;
    std::function<bool(const nodes::Kind&)> m_offer;
    std::function<void(const nodes::Kind&)> m_chosen;
    std::vector<const nodes::Kind*> m_matches;
    int m_highlight = 0;
};

} // namespace app
