#include "app/Render.h"

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "app/Batch.h"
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
        // Nothing is drawn, so any number of vertices is fine: without this a graph whose nodes
        // make more than 65536 of them in one window stops the program on Dear ImGui's assertion.
        io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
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

// Gives each listed node of the kind its new file; false (bad arguments) for an id that is no
// node of that kind.
bool replace(Document& doc, const std::map<int64_t, std::string>& files, const char* kindId, const char* what,
             std::string* error)
{
    const nodes::Kind* kind = nodes::findKind(kindId);
    for (const auto& [id, path] : files)
    {
        NodeGraph::BaseNode* node = doc.nodeByFileId(id);
        const nodes::Kind* k = node ? nodes::kindOf(*node) : nullptr;
        if (!k || std::string(k->id) != kindId)
        {
            *error = "node " + std::to_string(id) + " is not a " + what + " node";
            return false;
        }
        nlohmann::json params = kind->saveParams(*node);
        params["path"] = path;
        kind->applyParams(*node, params);
    }
    return true;
}

// What feeds a node, followed up every input to the sources: whether a loaded Load Image is among
// them (its image is on the way) and whether a failed one is (its failure says why).
struct Upstream
{
    bool ready = false, failed = false;
};

Upstream upstreamOf(NodeGraph::BaseNode* node)
{
    Upstream u;
    std::set<NodeGraph::BaseNode*> seen;
    std::vector<NodeGraph::BaseNode*> todo = {node};
    while (!todo.empty())
    {
        NodeGraph::BaseNode* n = todo.back();
        todo.pop_back();
        if (!seen.insert(n).second)
            continue;
        if (const auto* load = dynamic_cast<const nodes::LoadImage*>(n))
        {
            u.ready |= load->state() == nodes::LoadImage::State::Ready;
            u.failed |= load->state() == nodes::LoadImage::State::Failed;
        }
        for (const auto& pin : n->ins())
            if (const std::shared_ptr<NodeGraph::Link> link = pin->getLink().lock())
                if (link->left() && link->left()->parent())
                    todo.push_back(link->left()->parent());
    }
    return u;
}
} // namespace

const char* renderUsage()
{
    return "usage: varn-node --render GRAPH.varn [--input [ID=]PATH|FOLDER|'GLOB']... [--output [ID=]PATH|TEMPLATE]...\n"
           "                          [--jobs N] [--skip-existing | --overwrite]\n";
}

int runRender(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, RenderStats* stats)
{
    return runBatch(args, out, err, RenderHost(), stats);
}

int renderOnce(const RenderJob& job, std::ostream& out, std::ostream& err, RenderStats* stats)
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
    std::string error;

    HeadlessContext context;
    NodeGraph::NodeEditor editor("Render");
    Document doc(editor);
    // Every editor frame counts as graph work; so does reading the graph.
    auto frame = [&] {
        const Clock::time_point t = Clock::now();
        context.frame(editor);
        times.graphMs += since(t);
    };
    if (!doc.open(job.graph, &error))
    {
        err << "varn-node --render: " << error << "\n";
        return 1;
    }
    if (!replace(doc, job.inputs, "load-image", "Load Image", &error) ||
        !replace(doc, job.outputs, "save-image", "Save Image", &error))
    {
        err << "varn-node --render: " << error << "\n";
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
            err << "varn-node --render: " << core::printableText(job.graph) << ": node " << id << " is of unknown kind \""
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
        err << "varn-node --render: " << core::printableText(job.graph) << ": the graph has no Save Image node\n";
        ok = false;
    }
    if (!ok)
        return 1;
    for (uint64_t uid : previews)
        editor.removeNode(uid);
    std::sort(loads.begin(), loads.end());
    std::sort(saves.begin(), saves.end());
    // Each failure is said once, below; the nodes would repeat theirs in every frame.
    for (const auto& [id, node] : loads)
        static_cast<nodes::LoadImage*>(node)->setReportsFailures(false);

    // Decodes first (on the worker for large files), then frames until the values have arrived.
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
    // The inputs have settled. A Save Image with nothing loaded upstream will get nothing, so it is
    // not waited for; the others get their image in the next frame (the editor updates upstream
    // nodes first), within as many frames as the longest chain whatever the order.
    std::vector<Upstream> upstream;
    for (const auto& [id, node] : saves)
        upstream.push_back(upstreamOf(node));
    auto inputTags = [&] {
        std::vector<std::string> tags;
        for (const auto& [id, node] : saves)
        {
            auto* in = static_cast<NodeGraph::InPin<core::ImageBundle>*>(node->ins().at(0).get());
            tags.push_back(in->isConnected() && in->val().loaded ? in->val().uuid : std::string());
        }
        return tags;
    };
    auto settled = [&](const std::vector<std::string>& tags) {
        for (size_t i = 0; i < tags.size(); ++i)
            if (tags[i].empty() && upstream[i].ready)
                return false;
        return true;
    };
    std::vector<std::string> tags = inputTags();
    for (size_t i = 0; i < editor.nodes().size() + 2; ++i)
    {
        frame();
        const std::vector<std::string> now = inputTags();
        if (settled(now) && now == tags)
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
    for (size_t i = 0; i < saves.size(); ++i)
    {
        auto* save = static_cast<nodes::SaveImage*>(saves[i].second);
        auto* in = static_cast<NodeGraph::InPin<core::ImageBundle>*>(save->ins().at(0).get());
        if (!(in->isConnected() && in->val().loaded) && upstream[i].failed)
        {
            ok = false;  // the failed input above is why
            continue;
        }
        if (save->save())
            out << core::printableText(save->path()) << "\n";
        else
        {
            err << "varn-node --render: Save Image node " << saves[i].first << ": " << save->status() << "\n";
            ok = false;
        }
    }
    times.saveMs = since(saveStart);
    return ok ? 0 : 1;
}

} // namespace app
