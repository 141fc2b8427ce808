// A file browser drawn with Dear ImGui as a modal window of the host: choose a file to open, or
// a name to save under. It knows nothing of what the file is for.
//
// Folder path with parent and home buttons, a typed path accepted with Enter, folders first then
// files by name, an extension filter with toggles for all files and hidden files, double-click
// or Enter to choose, Escape to cancel. The last folder is remembered for the run.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace app
{

//-----------------------------------------------------------------------------
// [SECTION] Folder listing (no ImGui)
//-----------------------------------------------------------------------------

struct FolderEntry
{
    std::string name;
    bool isFolder = false;
};

struct FolderListing
{
    std::vector<FolderEntry> entries;  // folders first, then files, each by name
    std::string error;                 // why the folder could not be read; entries empty then
};

// The entries of `folder`. Files are kept when their extension is one of `extensions` (without
// the dot, any case; an empty list keeps every file) or when allFiles is set; names starting
// with '.' only when hidden is set. Folders are always kept (hidden ones only with hidden).
FolderListing listFolder(const std::string& folder, const std::vector<std::string>& extensions, bool allFiles,
                         bool hidden);


//-----------------------------------------------------------------------------
// [SECTION] FileBrowser
//-----------------------------------------------------------------------------

class FileBrowser
{
public:
    enum class Mode
    {
        Open,  // an existing file
        Save,  // a file name in an existing folder (the file itself may exist or not)
    };

    // Opens the browser (replacing any request still open, which is then cancelled). startFolder
    // is used on the browser's first opening in this run, or when the last folder is gone;
    // otherwise it starts in the last folder. `chosen` gets the absolute path, once, and never
    // when the person cancels.
    void open(Mode mode, std::string title, std::string startFolder, std::vector<std::string> extensions,
              std::function<void(const std::string&)> chosen, std::string suggestedName = "");

    // Once per host frame, outside any window (the modal is a window of its own).
    void draw();
    bool isOpen() const { return m_open; }
    void cancel();

    // What the browser shows, and the actions of its widgets, for tests and scripts.
    const std::string& folder() const { return m_folder; }
    const FolderListing& listing() const { return m_listing; }
    void navigate(const std::string& folder);  // an unreadable folder shows its error
    // The name in the current folder (or a typed path) as if double-clicked or typed and Enter:
    // a folder is entered, a file chosen (in Save mode, any name in an existing folder).
    void activate(const std::string& nameOrPath);
    void setShowAll(bool all);
    void setShowHidden(bool hidden);
    bool showAll() const { return m_showAll; }
    bool showHidden() const { return m_showHidden; }
    const std::string& fileName() const { return m_fileName; }  // Save mode's name field

private:
    void refresh();
    void choose(const std::string& path);

    bool m_open = false;
    bool m_openPopup = false;
    bool m_focusField = false;  // keyboard focus to the path (Open) or name (Save) field once
    bool m_enterHeld = false;   // Enter has stayed down since the browser opened: it chooses nothing
    Mode m_mode = Mode::Open;
    std::string m_title;
    std::vector<std::string> m_extensions;
    std::function<void(const std::string&)> m_chosen;
    std::string m_folder;
    std::string m_lastFolder;  // for the run
    FolderListing m_listing;
    std::string m_selected;    // a name in the listing
    std::string m_typedPath;
    std::string m_fileName;
    std::string m_message;     // a typed path that led nowhere, say
    bool m_showAll = false;
    bool m_showHidden = false;
};

} // namespace app
