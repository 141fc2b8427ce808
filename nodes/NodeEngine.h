// NodeEngine.h: the one engine the node kinds evaluate on, and how a node turns what the engine
// has for it into the ImageBundle it hands on.
#pragma once

#include <cstdint>

#include "core/Engine.h"
#include "core/ImageBundle.h"

namespace nodes
{

// The application's engine, made on first use; a finished background result wakes the
// application's event loop (core::wake).
core::Engine& engine();

// One output of an engine node as a record: a fresh tag whenever the engine publishes another
// result, the same record (and tag) otherwise.
class EngineRecord
{
public:
    // Takes state's output `output`; true when the record changed. A null state empties it.
    bool take(const core::NodeState* state, core::NodeId id, int output = 0);
    const core::ImageBundle& record() const { return m_record; }
    void clear();

private:
    core::ImageBundle m_record;
    uint64_t m_version = 0;
};

// The record of an engine image: its pixels (kept alive by every copy), 4 channels, a new tag.
core::ImageBundle bundleOf(const core::ImagePtr& image, core::NodeId id, int output);

} // namespace nodes
