// How a node asks the application for a file without knowing how the application asks the
// person: the application installs a handler (a file browser, say); nodes post requests to it.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace nodes::filerequest
{

enum class Kind
{
    OpenImage,  // an existing image file
    SaveImage,  // a file to write an image to (it may not exist yet)
};

struct Request
{
    Kind kind = Kind::OpenImage;
    std::string current;  // the file the node has now (its folder is where to start), or empty
    // Called on the UI thread with the chosen path, at most once; never when cancelled. It must
    // itself check that what it acts on still exists (see guard()).
    std::function<void(const std::string&)> chosen;
};

// Installs the application's handler, replacing any; an empty function removes it.
void setHandler(std::function<void(Request)> handler);

// Hands the request to the handler. False (and nothing happens) when none is installed.
bool post(Request request);

// A callback that runs `fn` only while `alive` still has an owner: nodes pass a weak handle to a
// token they own, so a choice made after the node was deleted does nothing.
std::function<void(const std::string&)> guard(std::weak_ptr<void> alive, std::function<void(const std::string&)> fn);

} // namespace nodes::filerequest
