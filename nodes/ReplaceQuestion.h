// ReplaceQuestion.h: the question asked before a file that exists is replaced: "<name> already
// exists. Replace it?", "Replace" or "Cancel". Save Image asks it inside the canvas, the
// application's Save As… as a modal of the window; the words and the answers are the same.
#pragma once

#include <functional>
#include <string>

namespace nodes
{

class ReplaceQuestion
{
public:
    // Whether writing path needs the question: a file of that name exists.
    static bool needed(const std::string& path);

    // Asks about path (replacing a question still open, which is then cancelled); replace runs
    // once, after "Replace". Nothing happens on "Cancel".
    void ask(const std::string& path, std::function<void()> replace);
    // Once per frame where the question shows: inside a window for a popup, outside any window
    // for a modal one.
    void draw(bool modal);
    bool isOpen() const { return m_open; }
    const std::string& path() const { return m_path; }
    // The answers, as the buttons give them (for tests and scripts).
    void answer(bool replace);

private:
    bool m_open = false;
    bool m_openPopup = false;
    std::string m_path;
    std::function<void()> m_replace;
};

} // namespace nodes
