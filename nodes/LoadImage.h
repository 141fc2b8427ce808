// Source node "Load Image": decodes one image file into a 4-channel record. The file can be
// changed at any time (setPath, or "Open…" in the node); large files decode on a worker thread.
#pragma once

#include <memory>
#include <string>

#include "core/Engine.h"
#include "core/ImageBundle.h"
#include "core/ImageCache.h"
#include "core/ImageFile.h"
#include "NodeEditor.h"

namespace nodes
{

class LoadImage : public NodeGraph::BaseNode
{
public:
    enum class State
    {
        Empty,    // no file set
        Loading,  // the worker is decoding; the output is not loaded
        Ready,    // the output holds the image
        Failed,   // see reason(); retried when the file changes, every frame while it is missing
    };

    // Reads the image path setting (imagePathSetting()).
    LoadImage();
    explicit LoadImage(std::string path);
    ~LoadImage();

    void draw() override;

    // Changes the file. The output is not loaded until the new file is decoded, in the next draw
    // (a small file) or later (a large one); an empty path leaves the node Empty. Pixels handed
    // out before stay valid for as long as any record still refers to them.
    void setPath(const std::string& path);
    const std::string& path() const { return m_path; }

    State state() const { return m_state; }
    // Why the last load failed, as the first error line says it; empty unless Failed.
    const std::string& reason() const { return m_reason; }

    // Decodes path into node's record (node is a LoadImage*) now, whatever the file's size, and
    // makes path the node's file; on failure writes the decoder's reason and "Failed to open
    // <path>" to stderr and clears the record's tag.
    static void handle_upload_file_local(const std::string& path, void* node);

    // VARN_NODE_IMAGE when set and not empty, else the project's sample image.
    static std::string imagePathSetting();

    const core::ImageBundle& image() const { return m_image; }

    // Keeps this node's decode alive in the cache (null when there is none): a node made later
    // for the same unchanged file then finds it without decoding again.
    std::shared_ptr<const void> retainImage() const { return m_decode; }

private:
    void startLoad(core::DecodeWhere where);
    void take();  // the ready decode becomes the output, or the failure
    void reportFailure() const;
    // Gives the engine what the node has now: its image, its failure, or nothing.
    void feedEngine();

    core::ImageBundle m_image;
    std::string m_path;
    State m_state = State::Empty;
    std::string m_reason;
    std::shared_ptr<core::DecodedImage> m_decode;
    core::FileStamp m_failedStamp;   // the file version that failed (exists false: missing)
    core::NodeId m_engineId = 0;              // the engine node fed, once there is one
    std::string m_fedTag;                      // the image it was last given (its tag)
    std::string m_fedReason;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);  // guards "Open…" callbacks
};

} // namespace nodes
