#include "nodes/NodeEngine.h"

#include "core/BackgroundWork.h"
#include "core/ThreadPool.h"
#include "core/uuid.h"

namespace nodes
{

core::Engine& engine()
{
    // The pools are made first so that they outlive the engine's background work at exit. The
    // background work runs below the window's priority: frames go first while it runs.
    static core::Engine e((core::threadPool(), &core::backgroundPool()));
    static const bool wakes = (e.setWake([] { core::wake(); }), true);
    (void)wakes;
    return e;
}

core::ImageBundle bundleOf(const core::ImagePtr& image, core::NodeId id, int output)
{
    core::ImageBundle b;
    b.engineNode = id;
    b.engineOutput = output;
    if (!image)
        return b;
    b.width = image->width;
    b.height = image->height;
    b.channels = 4;
    b.data = image->data();
    b.metadata = image->metadata;
    b.loaded = true;
    b.keepAlive = image;
    b.metadata = image->metadata;
    b.uuid = uuid::generate_uuid_v4();
    return b;
}

bool EngineRecord::take(const core::NodeState* state, core::NodeId id, int output)
{
    if (!state)
    {
        const bool had = m_record.loaded;
        clear();
        return had;
    }
    if (state->version == m_version && m_record.engineNode == id)
        return false;
    m_version = state->version;
    const size_t i = size_t(output);
    m_record = bundleOf(i < state->outputs.size() ? state->outputs[i] : nullptr, id, output);
    return true;
}

void EngineRecord::clear()
{
    m_record = core::ImageBundle();
    m_version = 0;
}

} // namespace nodes
