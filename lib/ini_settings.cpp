/*
 * Loads and saves the current ImGui context's settings as text in memory, doing the file access
 * with POSIX calls. Loading checks the opened descriptor and then always passes text, possibly
 * empty, to ImGui; saving goes through a temporary file and a rename. Extra record types join the
 * same text through a settings handler, so they must be registered before loading for their lines
 * to be delivered.
 */
#include "ini_settings.h"

#include "imgui_access.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace NodeGraph
{

static bool readRegularFile(const char* path, std::vector<char>& out)
{
    // Non-blocking open: opening a FIFO for reading otherwise waits for a writer. The check runs
    // on the descriptor, so what is read is what was checked.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 && st.st_size <= IniSettingsMaxBytes;
    if (ok)
    {
        out.resize((size_t)st.st_size);
        size_t got = 0;
        while (got < out.size())
        {
            const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;  // shrank while reading: keep what is there
            got += (size_t)n;
        }
        out.resize(got);
    }
    ::close(fd);
    return ok;
}

bool LoadIniSettingsIfRegularFile(const char* path)
{
    std::vector<char> data;
    const bool ok = path && readRegularFile(path, data);
    // ImGui measures the text with strlen when the size is 0, so an empty vector's data(), which
    // may be null, must not reach it; hence the empty literal below.
    if (!ok)
        data.clear();
    // Also with nothing: marks the settings as loaded, so NewFrame does not open the file itself.
    ImGui::LoadIniSettingsFromMemory(data.empty() ? "" : data.data(), data.size());
    return ok;
}

bool SaveIniSettingsAtomically(const char* path)
{
    ImGuiIO& io = ImGui::GetIO();
    // Cleared before any early return, so a failed save waits until ImGui raises the flag again.
    io.WantSaveIniSettings = false;
    if (!path || !*path)
        return false;
    struct stat st;
    // lstat does not follow links, so a symbolic link is refused too; a missing file passes and is
    // created by the rename.
    if (::lstat(path, &st) == 0 && !S_ISREG(st.st_mode))
        return false;

    size_t size = 0;
    const char* text = ImGui::SaveIniSettingsToMemory(&size);
    const std::string target(path);
    const std::string temp = target + ".tmp." + std::to_string((long long)::getpid());
    // O_EXCL fails on a leftover of the same name, which then stays in place: the unlink below is
    // only for a file created here.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = true;
    size_t done = 0;
    while (ok && done < size)
    {
        const ssize_t n = ::write(fd, text + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A short write just advances done; a return of 0 counts as failure, or the loop could
        // spin forever.
        ok = n > 0;
        done += ok ? (size_t)n : 0;
    }
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

namespace
{
struct Records
{
    std::string type;
    std::string name;  // of the record being read
    std::function<void(const char*, const char*)> read;
    std::function<std::string()> write;
};
} // namespace

void AddIniSettingsRecords(const char* type, std::function<void(const char* name, const char* line)> read,
                           std::function<std::string()> write)
{
    // On the heap because the handler keeps raw pointers into it, including type's characters as
    // TypeName, until the context shuts down.
    Records* records = IM_NEW(Records)();
    records->type = type;
    records->read = std::move(read);
    records->write = std::move(write);

    ImGuiSettingsHandler handler;
    handler.TypeName = records->type.c_str();
    handler.TypeHash = ImHashStr(handler.TypeName);
    handler.ReadOpenFn = [](ImGuiContext*, ImGuiSettingsHandler* h, const char* name) -> void* {
        Records* r = (Records*)h->UserData;
        // Lines arrive without their header, so the name is kept for ReadLineFn; returning null
        // here would make ImGui skip them.
        r->name = name;
        return r;
    };
    handler.ReadLineFn = [](ImGuiContext*, ImGuiSettingsHandler*, void* entry, const char* line) {
        Records* r = (Records*)entry;
        if (r->read)
            r->read(r->name.c_str(), line);
    };
    handler.WriteAllFn = [](ImGuiContext*, ImGuiSettingsHandler* h, ImGuiTextBuffer* out) {
        Records* r = (Records*)h->UserData;
        if (!r->write)
            return;
        const std::string text = r->write();
        if (!text.empty())
            out->append(text.c_str(), text.c_str() + text.size());
    };
    handler.UserData = records;
    ImGui::AddSettingsHandler(&handler);

    // The context's end frees the record keeper.
    ImGuiContextHook hook;
    hook.Type = ImGuiContextHookType_Shutdown;
    hook.UserData = records;
    hook.Callback = [](ImGuiContext*, ImGuiContextHook* self) { IM_DELETE((Records*)self->UserData); };
    ImGui::AddContextHook(ImGui::GetCurrentContext(), &hook);
}

} // namespace NodeGraph
