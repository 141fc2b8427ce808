/*
 * Reads a folder into filtered, sorted entries and runs a modal chooser over them that hands one
 * absolute path to a callback. open() stores the request and fills the listing through navigate();
 * draw(), called each frame, raises the popup and turns clicks and Enter into activate().
 * activate() either enters a folder or ends the request through choose(). m_open marks a request
 * as alive: choose() and cancel() clear it, and draw() looks at it again after running actions to
 * decide whether to close the popup.
 */
#include "app/FileBrowser.h"

#include "app/Paths.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#include "core/PrintableText.h"

namespace app
{

namespace fs = std::filesystem;

//-----------------------------------------------------------------------------
// [SECTION] Folder listing
//-----------------------------------------------------------------------------

namespace
{
std::string lowered(std::string s)
{
    // tolower() is undefined for negative values, so bytes above 127 have to arrive as unsigned
    // char.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return (char)std::tolower(c); });
    return s;
}

bool hasExtension(const std::string& name, const std::vector<std::string>& extensions)
{
    // The last dot counts: "a.tar.gz" has the extension "gz". A name whose only dot comes first,
    // such as ".profile", has none.
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0)
        return false;
    const std::string ext = lowered(name.substr(dot + 1));
    for (const std::string& e : extensions)
        if (lowered(e.size() && e[0] == '.' ? e.substr(1) : e) == ext)
            return true;
    return false;
}

// Case-blind first, so that "b.png" sorts between "A.png" and "C.png"; byte order breaks ties.
bool byName(const FolderEntry& a, const FolderEntry& b)
{
    if (a.isFolder != b.isFolder)
        return a.isFolder;
    const std::string la = lowered(a.name), lb = lowered(b.name);
    // "a.txt" and "A.txt" are equal once lowered, so the raw names decide and "A.txt" comes first;
    // the order then doesn't depend on how the disk lists them.
    return la != lb ? la < lb : a.name < b.name;
}
} // namespace

FolderListing listFolder(const std::string& folder, const std::vector<std::string>& extensions, bool allFiles,
                         bool hidden)
{
    FolderListing out;
    std::error_code ec;
    // The error_code form reports a missing or unreadable folder through ec instead of throwing.
    fs::directory_iterator it(folder.empty() ? "." : folder, ec);
    if (ec)
    {
        out.error = "Cannot read " + core::printableText(folder) + ": " + ec.message();
        return out;
    }
    for (; it != fs::directory_iterator(); it.increment(ec))
    {
        if (ec)
        {
            out.entries.clear();
            out.error = "Cannot read " + core::printableText(folder) + ": " + ec.message();
            return out;
        }
        FolderEntry e;
        e.name = it->path().filename().string();
        if (!hidden && !e.name.empty() && e.name[0] == '.')
            continue;
        // A code of its own keeps a failed type query away from the loop's ec; such an entry
        // simply counts as a file.
        std::error_code typeError;
        e.isFolder = it->is_directory(typeError);  // follows links, as opening does
        if (!e.isFolder && !allFiles && !extensions.empty() && !hasExtension(e.name, extensions))
            continue;
        out.entries.push_back(std::move(e));
    }
    std::sort(out.entries.begin(), out.entries.end(), byName);
    return out;
}

// A folder or file as a person types it: "~" is the home folder, an empty text the working one.
static std::string resolveTyped(const std::string& path)
{
    return absolutePath(expandHome(path.empty() ? std::string(".") : path));
}

//-----------------------------------------------------------------------------
// [SECTION] FileBrowser
//-----------------------------------------------------------------------------

namespace
{
bool isFolder(const std::string& path)
{
    std::error_code ec;
    // A path that is missing or can't be queried gives false, not an exception.
    return fs::is_directory(path, ec);
}

std::string joined(const std::string& folder, const std::string& name)
{
    // The root already ends in a slash: "/" and "etc" give "/etc", while "/home" and "a" give
    // "/home/a".
    return folder == "/" ? "/" + name : folder + "/" + name;
}
} // namespace

void FileBrowser::open(Mode mode, std::string title, std::string startFolder, std::vector<std::string> extensions,
                       std::function<void(const std::string&)> chosen, std::string suggestedName)
{
    m_open = true;
    m_openPopup = true;
    m_focusField = true;
    m_enterHeld = true;  // until a frame shows it up
    m_mode = mode;
    m_title = std::move(title);
    m_extensions = std::move(extensions);
    m_chosen = std::move(chosen);
    m_fileName = std::move(suggestedName);
    m_selected.clear();
    m_message.clear();
    // Falls back in order: the last folder if it still exists, then startFolder, then the working
    // folder.
    std::string start = !m_lastFolder.empty() && isFolder(m_lastFolder) ? m_lastFolder : startFolder;
    if (start.empty() || !isFolder(start))
        start = ".";
    navigate(start);
}

void FileBrowser::cancel()
{
    // Dropping the callback here is what keeps it from being called for a cancelled request.
    m_open = false;
    m_chosen = nullptr;
}

void FileBrowser::navigate(const std::string& folder)
{
    // An unreadable folder still becomes the current one, so that its error appears in place of
    // the list, but it isn't remembered as the last folder.
    m_folder = resolveTyped(folder);
    m_typedPath = m_folder;
    m_selected.clear();
    refresh();
    if (m_listing.error.empty())
        m_lastFolder = m_folder;
}

// m_listing holds only what passed the filters, so a changed toggle needs the folder read again.
void FileBrowser::refresh() { m_listing = listFolder(m_folder, m_extensions, m_showAll, m_showHidden); }

void FileBrowser::setShowAll(bool all)
{
    m_showAll = all;
    refresh();
}

void FileBrowser::setShowHidden(bool hidden)
{
    m_showHidden = hidden;
    refresh();
}

void FileBrowser::choose(const std::string& path)
{
    // The callback may open the browser again: take it out first.
    std::function<void(const std::string&)> chosen = std::move(m_chosen);
    // A moved-from std::function has an unspecified value, so it is emptied explicitly. Both
    // members are reset before the call; afterwards, they would wipe out a request the callback
    // had just opened.
    m_chosen = nullptr;
    m_open = false;
    if (chosen)
        chosen(path);
}

void FileBrowser::activate(const std::string& nameOrPath)
{
    m_message.clear();
    if (nameOrPath.empty())
        return;
    // A bare name belongs to the folder on show: "a.png" in "/home/u" becomes "/home/u/a.png". The
    // result is a separate string, because nameOrPath may refer to m_typedPath, which navigate()
    // overwrites.
    const bool typed = nameOrPath[0] == '/' || nameOrPath[0] == '~' || nameOrPath.find('/') != std::string::npos;
    const std::string path = resolveTyped(typed ? nameOrPath : joined(m_folder, nameOrPath));
    // Tested before the mode, so in Save mode too a folder's name enters it and is not taken as a
    // file name.
    if (isFolder(path))
    {
        navigate(path);
        return;
    }
    std::error_code ec;
    const bool exists = fs::exists(path, ec);
    if (m_mode == Mode::Open)
    {
        if (!exists)
        {
            m_message = "No such file: " + core::printableText(path);
            return;
        }
        // A typed path may lie outside the folder on show, so the file's own folder is the one
        // remembered.
        m_lastFolder = folderOf(path);
        choose(path);
        return;
    }
    // Only the parent has to exist when saving. An existing file is chosen without a question
    // here, so asking about overwriting is up to the callback.
    const std::string parent = folderOf(path);
    if (!isFolder(parent))
    {
        m_message = "No such folder: " + core::printableText(parent);
        return;
    }
    m_lastFolder = parent;
    choose(path);
}

void FileBrowser::draw()
{
    if (!m_open)
        return;
    // ImGui takes the ID from "###" onwards, so the popup stays the same window whatever the title
    // is.
    const std::string popupId = m_title + "###FileBrowser";
    if (m_openPopup)
    {
        // Requested once per open(); repeating it each frame would raise the popup again after it
        // was closed.
        ImGui::OpenPopup(popupId.c_str());
        m_openPopup = false;
    }
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(640.0f, 440.0f), ImGuiCond_Appearing);
    // An Enter that was down when the browser opened (the one that answered the question before
    // it, say) belongs to that question: it must not choose the suggested name unseen.
    if (m_enterHeld && !ImGui::IsKeyDown(ImGuiKey_Enter) && !ImGui::IsKeyDown(ImGuiKey_KeypadEnter))
        m_enterHeld = false;
    bool keepOpen = true;
    if (!ImGui::BeginPopupModal(popupId.c_str(), &keepOpen))
    {
        // Closed by its close button (or by anything else that closes popups).
        if (m_open)
            cancel();
        return;
    }

    // An empty parent is replaced by "/", since navigate() would take an empty text as the working
    // folder.
    if (ImGui::Button("Parent"))
        navigate(folderOf(m_folder).empty() ? "/" : folderOf(m_folder));
    ImGui::SameLine();
    if (ImGui::Button("Home"))
        navigate(homeFolder());
    ImGui::SameLine();
    ImGui::SetNextItemWidth(-1.0f);
    // Typing starts at once: a path when opening, a name when saving.
    if (m_focusField && m_mode == Mode::Open)
    {
        // Focus goes to the next widget, so this must come just before the field, and only once or
        // the field would keep taking focus back.
        ImGui::SetKeyboardFocusHere();
        m_focusField = false;
    }
    if (ImGui::InputText("##path", &m_typedPath, ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll) &&
        !m_enterHeld)
        activate(m_typedPath);
    if (!m_open)
    {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }

    if (!m_extensions.empty())
    {
        bool all = m_showAll;
        if (ImGui::Checkbox("All files", &all))
            setShowAll(all);
        ImGui::SameLine();
    }
    bool hidden = m_showHidden;
    if (ImGui::Checkbox("Hidden files", &hidden))
        setShowHidden(hidden);

    // Height kept free below the list: one row for the buttons, a second for the name field when
    // saving, and a text line while there is a message.
    const float footer = ImGui::GetFrameHeightWithSpacing() * (m_mode == Mode::Save ? 2.0f : 1.0f) +
                         (m_message.empty() ? 0.0f : ImGui::GetTextLineHeightWithSpacing());
    // Actions are collected here and run after the list is drawn: activate() may replace
    // m_listing, which the loop below still refers to.
    std::string activated;
    if (ImGui::BeginChild("##entries", ImVec2(0.0f, -footer), ImGuiChildFlags_Border))
    {
        if (!m_listing.error.empty())
            ImGui::TextWrapped("%s", m_listing.error.c_str());
        // Only the rows in view are laid out: a folder of 100,000 files costs what a screenful does.
        ImGuiListClipper clipper;
        clipper.Begin((int)m_listing.entries.size());
        while (clipper.Step())
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i)
            {
                const FolderEntry& e = m_listing.entries[size_t(i)];
                // The printable form is only for show; m_selected and activated keep the raw name,
                // which is what finds the file on disk.
                const std::string label = core::printableText(e.name) + (e.isFolder ? "/" : "");
                if (ImGui::Selectable(label.c_str(), m_selected == e.name, ImGuiSelectableFlags_AllowDoubleClick))
                {
                    m_selected = e.name;
                    // Clicking a folder leaves the name already typed untouched.
                    if (m_mode == Mode::Save && !e.isFolder)
                        m_fileName = e.name;
                    if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left))
                        activated = e.name;
                }
            }
    }
    ImGui::EndChild();

    if (!m_message.empty())
        ImGui::TextUnformatted(m_message.c_str());
    if (m_mode == Mode::Save)
    {
        ImGui::SetNextItemWidth(-1.0f);
        if (m_focusField)
        {
            ImGui::SetKeyboardFocusHere();
            m_focusField = false;
        }
        if (ImGui::InputTextWithHint("##name", "File name", &m_fileName,
                                     ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll) &&
            !m_enterHeld)
            activated = m_fileName;
    }
    // When saving, a selected folder takes precedence over the name field: with "img" selected and
    // "out.png" typed, the button enters "img". navigate() then clears the selection, so the next
    // press saves "out.png" there.
    const bool selectionIsFolder = !m_selected.empty() && isFolder(joined(m_folder, m_selected));
    const std::string target = m_mode == Mode::Save && !selectionIsFolder ? m_fileName : m_selected;
    ImGui::BeginDisabled(target.empty());
    if (ImGui::Button(m_mode == Mode::Save ? "Save" : "Open"))
        activated = target;
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (ImGui::Button("Cancel"))
        cancel();

    // Enter on the list chooses the selection, as a double-click does; Escape cancels.
    if (activated.empty() && !m_enterHeld && !ImGui::IsAnyItemActive() && !target.empty() &&
        (ImGui::IsKeyPressed(ImGuiKey_Enter, false) || ImGui::IsKeyPressed(ImGuiKey_KeypadEnter, false)))
        activated = target;
    if (ImGui::IsKeyPressed(ImGuiKey_Escape, false))
        cancel();
    // Cancel or Escape in the same frame wins, as m_open is false by then.
    if (!activated.empty() && m_open)
        activate(activated);

    // CloseCurrentPopup() acts on the popup being drawn, so it has to come before EndPopup().
    if (!m_open)
        ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

} // namespace app
