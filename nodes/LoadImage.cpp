#include "nodes/LoadImage.h"

#include <imgui.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "core/PrintableText.h"
#include "core/uuid.h"
#include "nodes/NodeEngine.h"
#include "nodes/FileRequest.h"

namespace nodes
{

#ifndef VARN_SAMPLE_IMAGE
#error "VARN_SAMPLE_IMAGE must name the sample image (set by nodes/CMakeLists.txt)"
#endif

std::string LoadImage::imagePathSetting()
{
    const char* env = std::getenv("VARN_NODE_IMAGE");
    if (env && *env)
        return env;
#ifdef VARN_INSTALLED_SAMPLE_IMAGE
    // Prefer the source tree while it exists, so a build never picks up a stale installed copy.
    if (core::stampOf(VARN_SAMPLE_IMAGE).exists)
        return VARN_SAMPLE_IMAGE;
    if (core::stampOf(VARN_INSTALLED_SAMPLE_IMAGE).exists)
        return VARN_INSTALLED_SAMPLE_IMAGE;
#endif
    return VARN_SAMPLE_IMAGE;
}

LoadImage::LoadImage() : LoadImage(imagePathSetting()) {}

LoadImage::LoadImage(std::string path) : m_path(std::move(path))
{
    setTitle("Load Image");
    setStyle(NodeGraph::NodeStyle::brown());
    addOUT_uid<core::ImageBundle>("Image", "Image", 0, nullptr)->behaviour([this] { return m_image; });
}

// The decode goes with the last record that refers to it; a pending one is dropped unread.
LoadImage::~LoadImage()
{
    if (m_engineId)
        engine().removeNode(m_engineId);
}

void LoadImage::feedEngine()
{
    // A node outside an editor has no id to give the engine; it is fed once it is added.
    if (uid() == 0)
        return;
    const bool shown = m_state == State::Ready && m_decode;
    const std::string& tag = shown ? m_image.uuid : std::string();
    const std::string& reason = m_state == State::Failed ? m_reason : std::string();
    if (m_engineId == uid() && m_fedTag == tag && m_fedReason == reason)
        return;
    m_engineId = uid();
    m_fedTag = tag;
    m_fedReason = reason;
    core::ImagePtr image;
    if (shown)
    {
        auto img = std::make_shared<core::Image>();
        img->width = m_decode->width();
        img->height = m_decode->height();
        // The decode's own buffer, no copy: the image holds the decode alive.
        img->pixels = std::shared_ptr<uint8_t>(m_decode, const_cast<uint8_t*>(m_decode->pixels()));
        // What the file said besides its pixels, on to every result made from it and to Save Image.
        img->metadata = m_decode->metadata();
        image = std::move(img);
        m_image.engineNode = m_engineId;
        m_image.engineOutput = 0;
    }
    engine().setImage(m_engineId, image, reason);
}

void LoadImage::setPath(const std::string& path)
{
    m_path = path;
    // The old record's copies (the output pin's cache among them) keep the old pixels alive.
    m_image = core::ImageBundle();
    m_decode.reset();
    m_reason.clear();
    m_failedStamp = core::FileStamp();
    m_state = State::Empty;
}

void LoadImage::startLoad(core::DecodeWhere where)
{
    const core::FileStamp stamp = core::stampOf(m_path.c_str());
    m_decode.reset();
    if (!stamp.exists)
    {
        m_state = State::Failed;
        m_reason = core::kCannotOpen;
        m_failedStamp = stamp;
        m_image.uuid.clear();
        return;
    }
    m_decode = core::requestDecode(m_path, stamp, where);
    m_state = State::Loading;
    take();
}

void LoadImage::take()
{
    if (!m_decode || !m_decode->ready())
        return;
    m_decode->taken();
    if (!m_decode->pixels())
    {
        m_state = State::Failed;
        m_reason = m_decode->reason();
        m_failedStamp = m_decode->stamp();
        m_decode.reset();  // a failure holds no memory; the stamp is enough to know the file
        m_image.uuid.clear();
        return;
    }
    m_state = State::Ready;
    m_reason.clear();
    m_image.width = m_decode->width();
    m_image.height = m_decode->height();
    m_image.channels = 4;
    // Nobody writes into a decode (adjustment nodes never write into their input), so the
    // record's non-const pointer is only for the record's type.
    m_image.data = const_cast<uint8_t*>(m_decode->pixels());
    m_image.keepAlive = m_decode;
    m_image.metadata = m_decode->metadata();
    m_image.loaded = true;
    m_image.uuid = uuid::generate_uuid_v4();
    feedEngine();
}

void LoadImage::reportFailure() const
{
    std::fprintf(stderr, "%s\nFailed to open %s\n", m_reason.c_str(), core::printableText(m_path).c_str());
}

void LoadImage::draw()
{
    if (m_state == State::Loading)
        take();
    if (m_state == State::Empty && !m_path.empty())
        startLoad(core::DecodeWhere::Auto);
    else if (m_state == State::Failed)
    {
        // A missing file is looked for again in every frame; one that failed to decode only once
        // it has changed (a stat per frame; no read, no decode).
        const core::FileStamp now = core::stampOf(m_path.c_str());
        if (!now.exists || now != m_failedStamp)
            startLoad(core::DecodeWhere::Auto);
    }
    if (m_state == State::Failed)
        reportFailure();
    feedEngine();

    switch (m_state)
    {
    case State::Ready: ImGui::Text("File Loaded"); break;
    case State::Loading: ImGui::Text("Loading\xE2\x80\xA6"); break;
    default: ImGui::Text("No image loaded"); break;
    }
    if (!m_path.empty())
        ImGui::TextUnformatted(core::displayName(m_path).c_str());
    if (m_state == State::Ready)
        ImGui::Text("%d \xC3\x97 %d", m_image.width, m_image.height);
    if (m_state == State::Ready && m_decode && m_decode->metadata() && m_decode->metadata()->sourceBits > 8)
        ImGui::Text("%d-bit, shown and processed in 8 bits", m_decode->metadata()->sourceBits);
    else if (m_state == State::Failed)
        ImGui::TextUnformatted(m_reason.c_str());
    else if (m_state == State::Loading)
    {
        // Decoders give no progress: a spinner shows the node is busy, not how far it is.
        static const char* const frames[] = {"|", "/", "-", "\\"};
        ImGui::TextUnformatted(frames[(int)(ImGui::GetTime() * 8.0) & 3]);
    }
    if (ImGui::Button("Open\xE2\x80\xA6"))
    {
        filerequest::Request request;
        request.kind = filerequest::Kind::OpenImage;
        request.current = m_path;
        request.chosen = filerequest::guard(m_alive, [this](const std::string& chosen) { setPath(chosen); });
        filerequest::post(std::move(request));
    }
}

void LoadImage::handle_upload_file_local(const std::string& path, void* node)
{
    LoadImage* self = static_cast<LoadImage*>(node);
    self->setPath(path);
    self->startLoad(core::DecodeWhere::Now);
    if (self->m_state == State::Failed)
        self->reportFailure();
}

} // namespace nodes
