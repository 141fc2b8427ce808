// Sink node "Output": shows the image on its input as an OpenGL texture, 256 units on the
// longer side. Needs the GL context of the window current in draw() and at destruction.
//
// An image longer than kMaxTextureSide (or than the GPU's limit) on a side is reduced on the CPU
// (area average, aspect ratio kept) before upload: the node shows it 256 units long, so more
// pixels would only cost upload time. Smaller images go up as they are. An upload the GL refuses
// leaves no texture and shows "Preview failed: <reason>" until another image arrives.
//
// While a slider is held (the engine's continuous change), a picture of an image larger than the
// display goes up at kDragSide into a texture of its own, as large as the node is drawn at the
// canvas's largest zoom: a sixteenth of the bytes of a 2048 picture each time it changes. The
// engine computes it from the smallest reduced copy of the source at least that long (a
// sixteenth of the work), unless the node is drawn larger or a window shows it larger. Once the
// slider is let go the last such picture stays until the exact picture of the newest values is
// ready, and then goes up into the full texture: the picture from before the drag never shows
// again in between.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/ImageBundle.h"
#include "core/PreviewSize.h"
#include "nodes/NodeEngine.h"
#include "NodeEditor.h"

namespace nodes
{

class PreviewImage : public NodeGraph::BaseNode
{
public:
    // The longest texture side a preview uploads.
    static constexpr int kMaxTextureSide = core::kDisplaySide;
    // The longest side of the picture shown while a slider is held.
    static constexpr int kDragSide = core::kDragSide;

    PreviewImage();
    ~PreviewImage();

    void draw() override;

    // On-screen size of a w x h image: 256 on the longer side, the other side truncated.
    static ImVec2 displaySize(int w, int h)
    {
        const core::Extent e = core::previewDisplaySize(w, h);
        return ImVec2(e.w, e.h);
    }

    bool hasTexture() const { return m_hasTexture; }
    // The texture drawn: the image's (or its reduction), or while a slider is held the smaller one.
    uint32_t texture() const { return m_dragShown ? m_dragTexture : m_texture; }
    // Size of that texture.
    int textureWidth() const { return m_dragShown ? m_dragWidth : m_textureWidth; }
    int textureHeight() const { return m_dragShown ? m_dragHeight : m_textureHeight; }
    // "Preview failed: <reason>" after a refused upload, empty otherwise.
    const std::string& failure() const { return m_failure; }
    // A newer picture is being computed in the background (the last one stays meanwhile).
    bool busy() const { return m_busy; }

    // How a window that shows a Preview larger learns of it, without the node knowing that
    // window: the application installs these, one set for all Previews; empty functions do
    // nothing.
    struct Hooks
    {
        // The picture was double-clicked: a request to show this Preview larger.
        std::function<void(PreviewImage&)> showRequested;
        // The end of every draw(), with the record on the input: its pixels are readable during
        // this call only. texture(), textureWidth() and textureHeight() are what it was drawn with.
        std::function<void(PreviewImage&, const core::ImageBundle&)> drawn;
        // Whether that window wants every pixel of this Preview's image (it shows it at 1:1 or
        // closer): drawn() is then given the full-resolution result once the engine has it, the
        // display-sized one meanwhile.
        std::function<bool(const PreviewImage&)> wantsFullSize;
        // Whether that window shows this Preview's picture at all (fitted, larger than the node):
        // drawn() is then given the display-sized picture while a slider is held too.
        std::function<bool(const PreviewImage&)> showsLarger;
    };
    static void setHooks(Hooks hooks);

private:
    // What the node shows: the input as it is, or for an input from the engine the engine's
    // display result of it.
    core::ImageBundle shownImage();
    // The full-resolution record for a window that asks for it, or `shown`.
    core::ImageBundle fullImage(const core::ImageBundle& shown);
    void dropFullImage();
    // Creates the texture (create) or refreshes it in place from img, reduced when it is too
    // large (the engine's reduction of it when it made one of the size needed); on a GL error the
    // texture is gone and m_failure says why.
    void upload(const core::ImageBundle& img, bool create);
    void createTexture(int w, int h, const uint8_t* pixels);
    void fail(const std::string& reason);
    // Whether img goes up as the smaller picture this frame (a slider held, a picture larger
    // than that); the upload itself, false when the GL refused it.
    bool wantsDragPicture(const core::ImageBundle& img) const;
    // The node is drawn no larger than kDragSide at the canvas's zoom.
    bool drawnSmall() const;
    bool uploadDragPicture(const core::ImageBundle& img);
    void dropDragPicture();

    int32_t m_height = 0;  // of the image the texture was made from
    int32_t m_width = 0;
    bool m_hasTexture = false;
    uint32_t m_texture = 0;
    std::string m_uuid;
    int m_textureWidth = 0;
    int m_textureHeight = 0;
    std::vector<uint8_t> m_reduced;  // kept between uploads: a slider drag reduces every frame
    std::string m_failure;
    bool m_onEngine = false;
    EngineRecord m_record;
    EngineRecord m_shown;            // the engine's copy of m_record's image at the size shown
    EngineRecord m_dragMade;       // ... and at kDragSide, made while a slider is held
    core::EngineInput m_input;       // the engine node shown, while on the engine
    EngineRecord m_fullRecord;       // its full-resolution result, for a window at 1:1
    bool m_wantsFull = false;
    bool m_busy = false;
    float m_progress = 0.0f;
    uint32_t m_dragTexture = 0;      // 0: none
    int m_dragWidth = 0;
    int m_dragHeight = 0;
    std::string m_dragUuid;          // of the image it holds
    bool m_dragShown = false;        // drawn this frame instead of m_texture
    bool m_largeSource = false;      // the engine's picture is of an image larger than a display
    bool m_dragSized = false;        // ... and made for kDragSide alone (a slider held), or held:
    core::ImageBundle m_held;        // the last such picture, shown after the release until the
                                     // display has a newer one
    uint64_t m_heldVersion = 0;      // the engine's version of it
    std::vector<uint8_t> m_dragPixels;  // kept between uploads
};

} // namespace nodes
