// The random-input soak with Preview nodes in a real GL 3.2 core context: each holds a texture
// exactly when its input is a loaded 4-channel record, of that record's size and pixels, and no
// two share one. Destroying the editor deletes every texture the previews ever held.
#define GL_GLEXT_PROTOTYPES 1
#include <SDL_opengl.h>

#include "gl_fixture.h"
#include "nodes/PreviewImage.h"
#include "nodes/SimpleBrightness.h"
#include <gtest/gtest.h>

#include "soak.h"

using namespace core;
using namespace nodes;

namespace
{

using soak::Watched;

class GLSoak : public gltest::GLTest
{
protected:
    // Whether the preview's texture is what it saw in this frame; empty when it is.
    static std::string textureProblem(const Watched<PreviewImage>& p, std::set<uint32_t>& names, long& checks)
    {
        const ImageBundle& in = p.seen.input;
        const bool usable = in.loaded && in.channels == 4;
        ++checks;
        if (p.hasTexture() != usable)
            return usable ? "no texture for a loaded input" : "a texture without a loaded 4-channel input";
        if (!usable)
            return "";
        checks += 3;
        if (!glIsTexture(p.texture()))
            return "its texture name is not a texture";
        if (!names.insert(p.texture()).second)
            return "its texture is another preview's too";
        const gltest::Pixels px = texturePixels(p.texture());
        if (px.width != in.width || px.height != in.height)
            return "texture of " + std::to_string(px.width) + " x " + std::to_string(px.height) + " for " +
                   std::to_string(in.width) + " x " + std::to_string(in.height);
        if (px.rgba != p.seen.bytes)
            return "texture pixels differ from the input's";
        return "";
    }
};

} // namespace

TEST_F(GLSoak, RandomInputKeepsTexturesWithTheirInputs)
{
    std::set<uint32_t> everHeld;
    long previewFrames = 0;
    soak::Config config;
    config.seed = soak::seedFromEnvironment();
    config.frames = soak::framesFromEnvironment(20000, 5000);
    config.addPreview = [](NodeGraph::NodeEditor& editor, ImVec2 pos) {
        return editor.addNode<Watched<PreviewImage>>(pos).get();
    };
    config.previewSeen = [](NodeGraph::BaseNode* n) -> soak::Seen& { return static_cast<Watched<PreviewImage>*>(n)->seen; };
    config.checkPreviews = [&](const std::vector<NodeGraph::BaseNode*>& previews, long& checks) -> std::string {
        std::set<uint32_t> names;
        for (NodeGraph::BaseNode* n : previews)
        {
            const auto* p = static_cast<const Watched<PreviewImage>*>(n);
            const std::string problem = textureProblem(*p, names, checks);
            if (!problem.empty())
                return "preview " + std::to_string((uintptr_t)n) + ": " + problem;
            if (p->hasTexture())
                everHeld.insert(p->texture());
            ++previewFrames;
        }
        const GLenum error = glGetError();
        ++checks;
        return error == GL_NO_ERROR ? "" : "GL error " + std::to_string(error);
    };
    {
        harness::EditorHost soakHost;  // an editor of its own, to destroy while the context is current
        soak::runSoak(soakHost, config, "GL");
    }
    std::printf("GL soak: %ld preview frames checked, %zu texture names held\n", previewFrames, everHeld.size());
    for (uint32_t name : everHeld)
        EXPECT_FALSE(glIsTexture(name)) << "texture " << name << " outlived the editor";
}

// Shutdown with previews in every state: each live texture is deleted with the editor, and a
// name a preview gave back earlier (now another owner's) is left alone.
TEST_F(GLSoak, DestroyingTheEditorDeletesEachTextureOnce)
{
    using nodetest::FakeSource;
    auto e = std::make_unique<harness::EditorHost>();
    auto src = e->editor.addNode<FakeSource>(ImVec2(10, 10));
    auto grows = e->editor.addNode<FakeSource>(ImVec2(10, 300));
    auto shown = e->editor.addNode<PreviewImage>(ImVec2(400, 10));      // has a texture
    auto replaced = e->editor.addNode<PreviewImage>(ImVec2(400, 300));  // had one, then a new one
    auto never = e->editor.addNode<PreviewImage>(ImVec2(700, 10));      // never had one
    auto gaveBack = e->editor.addNode<PreviewImage>(ImVec2(700, 300));  // had one, lost its input
    auto through = e->editor.addNode<SimpleBrightness>(ImVec2(200, 500));
    auto chained = e->editor.addNode<PreviewImage>(ImVec2(500, 500));   // fed through an adjustment
    src->set(4, 3, 4);
    grows->set(2, 2, 4);
    nodetest::connect(*e, *src, *shown);
    nodetest::connect(*e, *grows, *replaced);
    nodetest::connect(*e, *src, *gaveBack);
    nodetest::connect(*e, *src, *through);
    nodetest::connect(*e, *through, *chained);
    e->step(2);
    const uint32_t firstOfReplaced = replaced->texture();
    const uint32_t returned = gaveBack->texture();
    ASSERT_TRUE(replaced->hasTexture() && gaveBack->hasTexture());
    grows->set(6, 5, 4);
    nodetest::connect(*e, *src, *gaveBack);  // the same link again: removed
    e->step(2);
    ASSERT_FALSE(gaveBack->hasTexture());
    ASSERT_FALSE(glIsTexture(returned));

    // A texture of our own, likely under the name just given back.
    GLuint ours = 0;
    glGenTextures(1, &ours);
    glBindTexture(GL_TEXTURE_2D, ours);
    glBindTexture(GL_TEXTURE_2D, 0);

    std::set<uint32_t> live;
    for (const auto* p : {shown.get(), replaced.get(), chained.get()})
    {
        ASSERT_TRUE(p->hasTexture());
        ASSERT_TRUE(glIsTexture(p->texture()));
        live.insert(p->texture());
    }
    EXPECT_EQ(live.size(), 3u) << "previews share a texture";
    EXPECT_FALSE(never->hasTexture());
    if (!live.count(firstOfReplaced))
    {
        EXPECT_FALSE(glIsTexture(firstOfReplaced)) << "the replaced texture was kept";
    }

    shown.reset(), replaced.reset(), never.reset(), gaveBack.reset(), chained.reset();
    src.reset(), grows.reset(), through.reset();
    e.reset();
    for (uint32_t name : live)
        EXPECT_FALSE(glIsTexture(name)) << "texture " << name << " outlived the editor";
    EXPECT_TRUE(glIsTexture(ours)) << "a preview deleted a name it no longer owned";
    glDeleteTextures(1, &ours);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}
