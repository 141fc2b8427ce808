// NodeEditor.inl: template members of NodeEditor.h.
#pragma once

#include "ng_assert.h"

namespace NodeGraph
{

//-----------------------------------------------------------------------------
// InPin<T>
//-----------------------------------------------------------------------------

template <typename T>
InPin<T>::InPin(uint64_t uid, const std::string& name, ConnectionFilter filter, BaseNode* parent,
                const T& defaultValue, NodeEditor** editor, std::shared_ptr<PinStyle> style)
    : Pin(uid, name, filter, PinType_Input, parent, editor, std::move(style), typeid(T)), m_default(defaultValue)
{
}

template <typename T>
InPin<T>::~InPin()
{
    // The link's destructor makes its output forget it, while this pin is still whole.
    m_link.reset();
}

template <typename T>
void InPin<T>::createLink(Pin* other)
{
    NodeEditor* editor = *m_editor;
    // A node not (or no longer) in an editor takes no link; links that linkAll has checked for
    // cycles as a whole are not walked again one by one.
    if (!editor || !editor->linkAllowed(other, this, !editor->m_cycleChecked))
        return;
    if (m_link && m_link->left() == other)
    {
        m_link.reset();  // making an existing link again removes it
        return;
    }
    m_link = detail::makeShared<Link>(other, this, editor);  // drops a previous link at once
    other->setLink(m_link);
    editor->addLink(m_link);
}

template <typename T>
ImVec2 InPin<T>::pinPoint()
{
    return ImVec2(m_pos.x - m_style->socketSpacing, m_pos.y + m_size.y / 2.0f);
}

template <typename T>
const T& InPin<T>::val()
{
    if (!m_link)
        return m_default;
    // createLink refuses outputs of another value type.
    return static_cast<OutPin<T>*>(m_link->left())->value();
}

//-----------------------------------------------------------------------------
// OutPin<T>
//-----------------------------------------------------------------------------

template <typename T>
OutPin<T>::OutPin(uint64_t uid, const std::string& name, ConnectionFilter filter, BaseNode* parent,
                  NodeEditor** editor, std::shared_ptr<PinStyle> style)
    : Pin(uid, name, filter, PinType_Output, parent, editor, std::move(style), typeid(T))
{
    m_outLinks = &m_links;
}

template <typename T>
const T& OutPin<T>::value()
{
    const NodeEditor* editor = *m_editor;
    const uint64_t frame = editor ? editor->frameCount() : 0;
    if (!m_hasValue || m_valueFrame != frame)
    {
        // Stamped first: a request from inside the behaviour (a loop over pins of one node)
        // gets the previous value instead of recursing.
        m_hasValue = true;
        m_valueFrame = frame;
        m_value = m_behaviour();
    }
    return m_value;
}

template <typename T>
OutPin<T>::~OutPin()
{
    // Disconnect every input. Each destroyed link makes this pin drop dead entries from m_links,
    // so walk a snapshot: every link that existed at the start is visited exactly once.
    const std::vector<std::weak_ptr<Link>> snapshot = m_links;
    for (const std::weak_ptr<Link>& weak : snapshot)
    {
        Pin* input = nullptr;
        if (std::shared_ptr<Link> link = weak.lock())
            input = link->right();
        if (input)
            input->deleteLink();
    }
}

template <typename T>
void OutPin<T>::createLink(Pin* other)
{
    if (other == this || other->type() == PinType_Output)
        return;
    other->createLink(this);  // links are always made by the input side
}

template <typename T>
void OutPin<T>::deleteLink()
{
    purgeOutLinks();
}

template <typename T>
ImVec2 OutPin<T>::pinPoint()
{
    return ImVec2(m_pos.x + m_size.x + m_style->socketSpacing, m_pos.y + m_size.y / 2.0f);
}

//-----------------------------------------------------------------------------
// BaseNode
//-----------------------------------------------------------------------------

template <typename T, typename U>
std::shared_ptr<InPin<T>> BaseNode::addIN_uid(const U& uid, const std::string& name, const T& defaultValue,
                                              ConnectionFilter filter, std::shared_ptr<PinStyle> style)
{
    auto pin = detail::makeShared<InPin<T>>(hashUid(uid), name, filter, this, defaultValue, &m_editor, std::move(style));
    m_ins.emplace_back(pin);
    return pin;
}

template <typename T>
std::shared_ptr<InPin<T>> BaseNode::addIN(const std::string& name, const T& defaultValue, ConnectionFilter filter,
                                          std::shared_ptr<PinStyle> style)
{
    return addIN_uid<T>(name, name, defaultValue, filter, std::move(style));
}

template <typename T, typename U>
std::shared_ptr<OutPin<T>> BaseNode::addOUT_uid(const U& uid, const std::string& name, ConnectionFilter filter,
                                                std::shared_ptr<PinStyle> style)
{
    auto pin = detail::makeShared<OutPin<T>>(hashUid(uid), name, filter, this, &m_editor, std::move(style));
    m_outs.emplace_back(pin);
    return pin;
}

template <typename T>
std::shared_ptr<OutPin<T>> BaseNode::addOUT(const std::string& name, ConnectionFilter filter,
                                            std::shared_ptr<PinStyle> style)
{
    return addOUT_uid<T>(name, name, filter, std::move(style));
}

template <typename T, typename U>
std::shared_ptr<InPin<T>> BaseNode::showIN_uid(const U& uid, const std::string& name, const T& defaultValue,
                                               ConnectionFilter filter, std::shared_ptr<PinStyle> style)
{
    const uint64_t id = hashUid(uid);
    for (auto& entry : m_transientIns)
        if (entry.second->uid() == id && entry.second->type() == PinType_Input && entry.second->valueType() == typeid(T))
        {
            entry.first = 1;
            return std::static_pointer_cast<InPin<T>>(entry.second);
        }
    auto pin = detail::makeShared<InPin<T>>(id, name, filter, this, defaultValue, &m_editor, std::move(style));
    m_transientIns.emplace_back(1, pin);
    return pin;
}

template <typename T>
std::shared_ptr<InPin<T>> BaseNode::showIN(const std::string& name, const T& defaultValue, ConnectionFilter filter,
                                           std::shared_ptr<PinStyle> style)
{
    return showIN_uid<T>(name, name, defaultValue, filter, std::move(style));
}

template <typename T, typename U>
std::shared_ptr<OutPin<T>> BaseNode::showOUT_uid(const U& uid, const std::string& name, std::function<T()> behaviour,
                                                 ConnectionFilter filter, std::shared_ptr<PinStyle> style)
{
    // Outputs count down once when laid out, so 2 keeps the pin through this frame's layout.
    const uint64_t id = hashUid(uid);
    for (auto& entry : m_transientOuts)
        if (entry.second->uid() == id && entry.second->valueType() == typeid(T))
        {
            entry.first = 2;
            auto pin = std::static_pointer_cast<OutPin<T>>(entry.second);
            pin->behaviour(std::move(behaviour));
            return pin;
        }
    auto pin = detail::makeShared<OutPin<T>>(id, name, filter, this, &m_editor, std::move(style));
    pin->behaviour(std::move(behaviour));
    m_transientOuts.emplace_back(2, pin);
    return pin;
}

template <typename T>
std::shared_ptr<OutPin<T>> BaseNode::showOUT(const std::string& name, std::function<T()> behaviour,
                                             ConnectionFilter filter, std::shared_ptr<PinStyle> style)
{
    return showOUT_uid<T>(name, name, std::move(behaviour), filter, std::move(style));
}

template <typename T>
const T& BaseNode::getInVal(const char* uid)
{
    const uint64_t id = hashUid(uid);
    auto it = m_ins.begin();
    while (it != m_ins.end() && (*it)->uid() != id)
        ++it;
    NG_ASSERT(it != m_ins.end() && "Pin UID not found!");
    NG_ASSERT((*it)->valueType() == typeid(T) && "Pin value type mismatch!");
    return static_cast<InPin<T>*>(it->get())->val();
}

//-----------------------------------------------------------------------------
// NodeEditor
//-----------------------------------------------------------------------------

template <typename T, typename... Args>
std::shared_ptr<T> NodeEditor::addNode(const ImVec2& pos, Args&&... args)
{
    static_assert(std::is_base_of_v<BaseNode, T>, "node kinds derive from BaseNode");
    std::shared_ptr<T> node = detail::makeShared<T>(std::forward<Args>(args)...);
    BaseNode* base = node.get();
    base->m_pos = clampToGrid(pos);
    base->m_posTarget = base->m_pos;
    base->m_editor = this;
    if (!base->m_style)
        base->m_style = NodeStyle::blue();
    base->m_padding = base->m_style->padding;
    base->m_uid = reinterpret_cast<uint64_t>(base);
    m_nodes[base->m_uid] = node;
    base->m_zIndex = m_zOrder.size();
    m_zOrder.push_back(base);  // new nodes go on top
    ++m_revision;
    return node;
}

} // namespace NodeGraph
