/*
 * Scores the label of each node kind against a typed query and shows the matches in a popup, where
 * one can be picked. open() stores the callbacks and fills the list through refresh(), and draw()
 * then runs the popup frame by frame, calling refresh() again whenever the text is edited. The
 * list, the highlight and the query are shared between the two, so refresh() rebuilds the list and
 * resets the highlight together. A pick is only noted while the popup is drawn; the callback runs
 * after the popup has ended and close() has cleared the state.
 */
#include "app/NodeSearch.h"

#include <imgui_stdlib.h>

#include <algorithm>
#include <cctype>
#include <utility>

namespace app
{

//-----------------------------------------------------------------------------
// [SECTION] Matching
//-----------------------------------------------------------------------------

namespace
{
std::string folded(const std::string& s)
{
    std::string out = s;
    // tolower() is undefined for negative values, so bytes from 0x80 up must pass through unsigned
    // char.
    for (char& c : out)
        c = (char)std::tolower((unsigned char)c);
    return out;
}

// The label's words: runs of letters and digits ("Hue / Saturation" -> hue, saturation).
std::vector<std::string> wordsOf(const std::string& label)
{
    std::vector<std::string> words;
    std::string word;
    for (char c : label)
    {
        // Bytes of UTF-8 sequences count as letters, so "Flip°" stays one word.
        if (std::isalnum((unsigned char)c) || (unsigned char)c >= 0x80)
            word += c;
        else if (!word.empty())
            words.push_back(std::move(word)), word.clear();
    }
    // The loop stores a word only when a separator follows it, so a word that ends the label is
    // added here.
    if (!word.empty())
        words.push_back(std::move(word));
    return words;
}

// Whether q[pos..] is spelt by the starts of words[w..] in order, a word skipped now and then:
// "gb" by g(aussian) b(lur), "gaubl" by gau(ssian) bl(ur).
bool byWordStarts(const std::string& q, size_t pos, const std::vector<std::string>& words, size_t w)
{
    if (pos == q.size())
        return true;
    // Moving on without a match skips a word. Shorter runs are tried too, because the longest can
    // fail: "gab" against "ga", "ab" takes "ga" and is stuck at "b", then takes "g" and finds
    // "ab".
    for (; w < words.size(); ++w)
    {
        const std::string& word = words[w];
        size_t n = 0;
        while (n < word.size() && pos + n < q.size() && word[n] == q[pos + n])
            ++n;
        // The longest run first: it leaves the least to the later words.
        for (; n > 0; --n)
            if (byWordStarts(q, pos + n, words, w + 1))
                return true;
    }
    return false;
}
} // namespace

int searchScore(const std::string& query, const std::string& label)
{
    // q loses its spaces because the word match works across words: "gau bl" becomes "gaubl". The
    // two plain comparisons use the text as typed, spaces included.
    std::string q;
    for (char c : folded(query))
        if (c != ' ')
            q += c;
    if (q.empty())
        return 0;
    const std::string l = folded(label);
    const std::string typed = folded(query);
    if (l.compare(0, typed.size(), typed) == 0)
        return 3;
    // Words hold no punctuation, so "e / s" fails here for "Hue / Saturation" and scores 1 below
    // as a plain part of the label.
    if (byWordStarts(q, 0, wordsOf(l), 0))
        return 2;
    if (l.find(typed) != std::string::npos)
        return 1;
    return -1;
}

//-----------------------------------------------------------------------------
// [SECTION] Popup
//-----------------------------------------------------------------------------

void NodeSearch::open(ImVec2 screen, std::function<bool(const nodes::Kind&)> offer,
                      std::function<void(const nodes::Kind&)> chosen)
{
    m_open = true;
    m_opening = true;
    m_at = screen;
    m_query.clear();
    m_offer = std::move(offer);
    m_chosen = std::move(chosen);
    // Must follow the new offer and the cleared query, since it reads both; matches() is then
    // right even before the first draw().
    refresh();
}

void NodeSearch::close()
{
    m_open = false;
    m_opening = false;
    m_chosen = nullptr;
    m_offer = nullptr;
}

void NodeSearch::refresh()
{
    // The list keeps pointers to the kinds beyond this call, so the kinds must stay in place while
    // it is in use.
    std::vector<std::pair<int, const nodes::Kind*>> scored;
    for (const nodes::Kind& kind : nodes::allKinds())
    {
        if (m_offer && !m_offer(kind))
            continue;
        const int score = searchScore(m_query, kind.label);
        if (score >= 0)
            scored.emplace_back(score, &kind);
    }
    // Best first; among equals, the menus' order.
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    m_matches.clear();
    for (const auto& s : scored)
        m_matches.push_back(s.second);
    // The new list may be shorter than the old one, so an old index could point past its end.
    m_highlight = 0;
}

void NodeSearch::draw()
{
    if (!m_open)
        return;
    if (m_opening)
    {
        // Done once per open(): repeated every frame, it would bring the popup back after a click
        // elsewhere had closed it.
        ImGui::OpenPopup(kPopupId);
        ImGui::SetNextWindowPos(m_at, ImGuiCond_Always);
        m_opening = false;
    }
    if (!ImGui::BeginPopup(kPopupId, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove))
    {
        // Closed from outside: a click elsewhere.
        close();
        return;
    }
    const nodes::Kind* picked = nullptr;
    bool cancel = false;

    if (ImGui::IsWindowAppearing())
        ImGui::SetKeyboardFocusHere();
    ImGui::SetNextItemWidth(240.0f);
    // Up and Down reach the field's callback (and not the keyboard navigation) with History.
    auto keys = [](ImGuiInputTextCallbackData* data) {
        // ImGui takes a plain function pointer, so the lambda captures nothing and gets the object
        // through UserData.
        auto* self = static_cast<NodeSearch*>(data->UserData);
        // Both keys wrap around. With 5 matches, Up from 0 gives (0 + 5 - 1) % 5 = 4, and Down
        // from 4 gives 0.
        const int n = (int)self->m_matches.size();
        if (n > 0 && data->EventKey == ImGuiKey_UpArrow)
            self->m_highlight = (self->m_highlight + n - 1) % n;
        else if (n > 0 && data->EventKey == ImGuiKey_DownArrow)
            self->m_highlight = (self->m_highlight + 1) % n;
        return 0;
    };
    // Compared in the rows below, so the list scrolls only when the highlight has moved and the
    // mouse wheel is left alone otherwise.
    const int before = m_highlight;
    if (ImGui::InputTextWithHint("##query", "Search", &m_query, ImGuiInputTextFlags_CallbackHistory, keys, this))
        refresh();
    // Read after the field, so Enter picks from the list as refreshed for this frame's typing.
    if (ImGui::IsKeyPressed(ImGuiKey_Escape, false))
        cancel = true;
    else if ((ImGui::IsKeyPressed(ImGuiKey_Enter, false) || ImGui::IsKeyPressed(ImGuiKey_KeypadEnter, false)) &&
             !m_matches.empty())
        picked = m_matches[size_t(m_highlight)];

    if (m_matches.empty())
        ImGui::TextDisabled("No kind matches");
    else
    {
        const float line = ImGui::GetTextLineHeightWithSpacing();
        const int shown = std::min((int)m_matches.size(), 12);
        ImGui::BeginChild("##kinds", ImVec2(240.0f, line * (float)shown + ImGui::GetStyle().WindowPadding.y),
                          ImGuiChildFlags_None, ImGuiWindowFlags_NoNav);
        for (size_t i = 0; i < m_matches.size(); ++i)
        {
            const nodes::Kind& kind = *m_matches[i];
            ImGui::PushID(kind.id);
            if (ImGui::Selectable(kind.label, (int)i == m_highlight))
                picked = &kind;
            if ((int)i == m_highlight && m_highlight != before)
                ImGui::SetScrollHereY();
            if (kind.category && *kind.category)
            {
                ImGui::SameLine(150.0f);
                ImGui::TextDisabled("%s", kind.category);
            }
            ImGui::PopID();
        }
        ImGui::EndChild();
    }
    if (picked || cancel)
        ImGui::CloseCurrentPopup();
    ImGui::EndPopup();

    if (picked || cancel)
    {
        // close() clears m_chosen, so it is moved out first. Closing before the call lets the
        // callback open the search again without that being undone.
        std::function<void(const nodes::Kind&)> chosen = std::move(m_chosen);
        close();
        if (picked && chosen)
            chosen(*picked);
    }
}

} // namespace app
