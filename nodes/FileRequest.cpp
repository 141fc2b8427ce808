/*
 * Keeps one handler for the whole process, which setHandler replaces and post calls directly
 * before returning; nothing here locks it.
 */
#include "nodes/FileRequest.h"

#include <memory>
#include <utility>

namespace nodes::filerequest
{

namespace
{
std::function<void(Request)>& handler()
{
    // Built on first use, so it is ready even during static initialisation.
    static std::function<void(Request)> h;
    return h;
}
} // namespace

void setHandler(std::function<void(Request)> h) { handler() = std::move(h); }

bool post(Request request)
{
    if (!handler())
        return false;
    handler()(std::move(request));
    return true;
}

std::function<void(const std::string&)> guard(std::weak_ptr<void> alive, std::function<void(const std::string&)> fn)
{
    return [alive = std::move(alive), fn = std::move(fn)](const std::string& path) {
        if (alive.lock())
            fn(path);
    };
}

} // namespace nodes::filerequest
