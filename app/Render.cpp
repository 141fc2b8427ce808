#include "app/Render.h"

#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <memory>
#include <thread>

#include "app/Document.h"
#include "core/BackgroundWork.h"
#include "core/PrintableText.h"
#include "nodes/LoadImage.h"
#include "nodes/NodeKinds.h"
#include "nodes/SaveImage.h"
#include "nodes/UnknownNode.h"

namespace app
{

namespace
{

struct Replacement
{
    int64_t id = 0;  // 0: the bare form
    std::string path;
    std::string given;  // the argument as typed, for messages
};

// "ID=PATH" when the part before the first '=' is a whole positive number; "PATH" otherwise (a
// file whose name starts with digits and '=' can be given as ./12=name.png).
Replacement replacement(const std::string& arg)
{
    Replacement r;
    r.given = arg;
    r.path = arg;
    const size_t eq = arg.find('=');
    if (eq == std::string::npos || eq == 0 || eq > 18)
        return r;
    for (size_t i = 0; i < eq; ++i)
        if (!std::isdigit((unsigned char)arg[i]))
            return r;
    r.id = std::stoll(arg.substr(0, eq));
    r.path = arg.substr(eq + 1);
    return r;
}

// A Dear ImGui context without a renderer: the nodes' widgets run, nothing is drawn anywhere.
class HeadlessContext
{
public:
    HeadlessContext() : m_previous(ImGui::GetCurrentContext()), m_context(ImGui::CreateContext())
    {
        ImGui::SetCurrentContext(m_context);
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.LogFilename = nullptr;
        io.DisplaySize = ImVec2(1280.0f, 720.0f);
        io.DeltaTime = 1.0f / 60.0f;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
        io.Fonts->SetTexID((ImTextureID)(intptr_t)1);
    }
    ~HeadlessContext()
    {
        ImGui::DestroyContext(m_context);
        ImGui::SetCurrentContext(m_previous);
    }
    HeadlessContext(const HeadlessContext&) = delete;
    HeadlessContext& operator=(const HeadlessContext&) = delete;

    void frame(NodeGraph::NodeEditor& editor)
    {
        ImGui::SetCurrentContext(m_context);
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("Render", nullptr, ImGuiWindowFlags_NoDecoration);
        editor.update();
        ImGui::End();
        ImGui::Render();
    }

private:
    ImGuiContext* m_previous;
    ImGuiContext* m_context;
};

struct Args
{
    std::string graph;
    std::vector<Replacement> inputs, outputs;
};

// False with the reason when the arguments are not a render command line.
bool parseArgs(const std::vector<std::string>& args, Args* a, std::string* error)
{
    for (size_t i = 0; i < args.size(); ++i)
    {
        const std::string& arg = args[i];
        if (arg == "--render")
            continue;
        if (arg == "--input" || arg == "--output")
        {
            if (i + 1 >= args.size() || args[i + 1].empty())
            {
                *error = arg + " needs a path";
                return false;
            }
            (arg == "--input" ? a->inputs : a->outputs).push_back(replacement(args[++i]));
            continue;
        }
        if (arg.size() > 1 && arg[0] == '-')
        {
            *error = "unknown option '" + core::printableText(arg) + "'";
            return false;
        }
        if (!a->graph.empty())
        {
            *error = "one graph at a time ('" + core::printableText(a->graph) + "' and '" + core::printableText(arg) + "')";
            return false;
        }
        a->graph = arg;
    }
    if (a->graph.empty())
    {
        *error = "no graph file given";
        return false;
    }
    return true;
}

std::string idList(const std::vector<int64_t>& ids)
{
    std::string s;
    for (size_t i = 0; i < ids.size(); ++i)
        s += (i ? ", " : "") + std::to_string(ids[i]);
    return s;
}

// Gives each replacement's node its new path; false (bad arguments) when a replacement names no
// node of the kind, or the bare form does not name exactly one.
bool replace(Document& doc, const std::vector<Replacement>& list, const char* kindId, const char* what,
             const char* option, std::string* error)
{
    std::vector<int64_t> ids;
    for (const auto& entry : doc.editor().nodes())
        if (const nodes::Kind* k = nodes::kindOf(*entry.second))
            if (std::string(k->id) == kindId)
                ids.push_back(doc.fileId(*entry.second));
    std::sort(ids.begin(), ids.end());
    std::map<int64_t, std::string> chosen;
    for (const Replacement& r : list)
    {
        int64_t id = r.id;
        if (id == 0)
        {
            if (ids.size() != 1)
            {
                *error = std::string(option) + " " + core::printableText(r.given) + ": the bare form needs exactly one " + what +
                         " node, and the graph has " +
                         (ids.empty() ? std::string("none") : "nodes " + idList(ids)) + "; give ID=PATH";
                return false;
            }
            id = ids[0];
        }
        if (std::find(ids.begin(), ids.end(), id) == ids.end())
        {
            *error = std::string(option) + " " + core::printableText(r.given) + ": node " + std::to_string(id) + " is not a " + what +
                     " node" + (ids.empty() ? std::string(" (the graph has none)") : " (those are " + idList(ids) + ")");
            return false;
        }
        if (!chosen.emplace(id, r.path).second)
        {
            *error = std::string(option) + ": node " + std::to_string(id) + " is given twice";
            return false;
        }
    }
    const nodes::Kind* kind = nodes::findKind(kindId);
    for (const auto& [id, path] : chosen)
    {
        NodeGraph::BaseNode* node = doc.nodeByFileId(id);
        nlohmann::json params = kind->saveParams(*node);
        params["path"] = path;
        kind->applyParams(*node, params);
    }
    return true;
}
} // namespace

const char* renderUsage()
{
    return "usage: varn-node --render GRAPH.varn [--input PATH | --input ID=PATH]... "
           "[--output PATH | --output ID=PATH]...\n";
}

int runRender(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, RenderStats* stats)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    RenderStats times;
    auto since = [](Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); };
    struct Report
    {
        RenderStats* stats;
        RenderStats& times;
        Clock::time_point start;
        ~Report()
        {
            times.totalMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            if (stats)
                *stats = times;
        }
    } report{stats, times, start};
    Args a;
    std::string error;
    if (!parseArgs(args, &a, &error))
    {
        err << "varn-node --render: " << error << "\n" << renderUsage();
        return 2;
    }

    HeadlessContext context;
    NodeGraph::NodeEditor editor("Render");
    Document doc(editor);
    // Every editor frame counts as graph work; so does reading the graph.
    auto frame = [&] {
        const Clock::time_point t = Clock::now();
        context.frame(editor);
        times.graphMs += since(t);
    };
    if (!doc.open(a.graph, &error))
    {
        err << "varn-node --render: " << error << "\n";
        return 1;
    }
    if (!replace(doc, a.inputs, "load-image", "Load Image", "--input", &error) ||
        !replace(doc, a.outputs, "save-image", "Save Image", "--output", &error))
    {
        err << "varn-node --render: " << error << "\n" << renderUsage();
        return 2;
    }

    bool ok = true;
    std::vector<uint64_t> previews;
    std::vector<std::pair<int64_t, NodeGraph::BaseNode*>> loads, saves;
    for (const auto& entry : editor.nodes())
    {
        NodeGraph::BaseNode* node = entry.second.get();
        const int64_t id = doc.fileId(*node);
        const nodes::Kind* kind = nodes::kindOf(*node);
        if (const nodes::UnknownNode* unknown = dynamic_cast<const nodes::UnknownNode*>(node))
        {
            err << "varn-node --render: " << core::printableText(a.graph) << ": node " << id << " is of unknown kind \""
                << core::printableText(unknown->kind()) << "\"\n";
            ok = false;
        }
        else if (kind && std::string(kind->id) == "preview")
            previews.push_back(entry.first);  // shows on screen only, and would need GL
        else if (kind && std::string(kind->id) == "load-image")
            loads.emplace_back(id, node);
        else if (kind && std::string(kind->id) == "save-image")
            saves.emplace_back(id, node);
    }
    if (saves.empty())
    {
        err << "varn-node --render: " << core::printableText(a.graph) << ": the graph has no Save Image node\n";
        ok = false;
    }
    if (!ok)
        return 1;
    for (uint64_t uid : previews)
        editor.removeNode(uid);
    std::sort(loads.begin(), loads.end());
    std::sort(saves.begin(), saves.end());

    // Decodes first (on the worker for large files), then as many frames as it takes a value to
    // travel the longest chain, however the editor orders its nodes.
    auto loading = [&] {
        if (core::pendingWork() > 0)
            return true;
        for (const auto& [id, node] : loads)
            if (static_cast<nodes::LoadImage*>(node)->state() == nodes::LoadImage::State::Loading)
                return true;
        return false;
    };
    times.graphMs += since(start);
    frame();
    const Clock::time_point waitStart = Clock::now();
    const double framesBefore = times.graphMs;
    while (loading())
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        frame();
    }
    times.decodeMs = since(waitStart) - (times.graphMs - framesBefore);
    // The editor updates upstream nodes first, so one frame usually carries every value through;
    // the bound covers any order.
    auto inputTags = [&] {
        std::vector<std::string> tags;
        for (const auto& [id, node] : saves)
        {
            auto* in = static_cast<NodeGraph::InPin<core::ImageBundle>*>(node->ins().at(0).get());
            tags.push_back(in->isConnected() && in->val().loaded ? in->val().uuid : std::string());
        }
        return tags;
    };
    std::vector<std::string> tags = inputTags();
    for (size_t i = 0; i < editor.nodes().size() + 2; ++i)
    {
        frame();
        const std::vector<std::string> now = inputTags();
        const bool allLoaded = std::none_of(now.begin(), now.end(), [](const std::string& t) { return t.empty(); });
        if (allLoaded && now == tags)
            break;
        tags = now;
    }

    for (const auto& [id, node] : loads)
    {
        const nodes::LoadImage* load = static_cast<const nodes::LoadImage*>(node);
        if (load->state() == nodes::LoadImage::State::Failed)
        {
            err << "varn-node --render: Load Image node " << id << ": " << core::printableText(load->reason()) << ": "
                << core::printableText(load->path()) << "\n";
            ok = false;
        }
    }
    const Clock::time_point saveStart = Clock::now();
    for (const auto& [id, node] : saves)
    {
        nodes::SaveImage* save = static_cast<nodes::SaveImage*>(node);
        if (save->save())
            out << core::printableText(save->path()) << "\n";
        else
        {
            err << "varn-node --render: Save Image node " << id << ": " << save->status() << "\n";
            ok = false;
        }
    }
    times.saveMs = since(saveStart);
    return ok ? 0 : 1;
}

} // namespace app
