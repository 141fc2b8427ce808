// Decoded images, shared by every node that shows the same version of a file, and the worker
// thread that decodes the large ones so that no frame waits for them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/BackgroundWork.h"
#include "core/ImageFile.h"

namespace core
{

// Files at most this large whose header claims at most this many pixels decode in the calling
// frame; the decode of anything larger runs on the worker.
constexpr int64_t kInFrameMaxBytes = int64_t(4) << 20;
constexpr int64_t kInFrameMaxPixels = int64_t(1) << 20;

// Test seam: the limits in force (the two constants, unless changed here), so that tests can
// send small files to the worker.
struct InFrameLimits
{
    int64_t bytes = kInFrameMaxBytes;
    int64_t pixels = kInFrameMaxPixels;
};
InFrameLimits inFrameLimits();
void setInFrameLimits(const InFrameLimits& limits);

// One decode of one version of one file. Read-only once ready(): nobody writes into the pixels,
// so sharing an entry cannot let one node's change reach another.
class DecodedImage
{
public:
    DecodedImage(std::string path, const FileStamp& stamp);
    ~DecodedImage();  // releases the pixels through core::release
    DecodedImage(const DecodedImage&) = delete;
    DecodedImage& operator=(const DecodedImage&) = delete;

    // True once the decode has ended, well or not. Any thread; the fields below are valid after.
    bool ready() const { return m_ready.load(std::memory_order_acquire); }

    const uint8_t* pixels() const { return m_pixels; }  // null when the decode failed
    int width() const { return m_width; }
    int height() const { return m_height; }
    const std::string& reason() const { return m_reason; }  // why pixels is null, else empty
    // The file's EXIF, XMP, ICC profile and bit depth; null when it had none (or the decode failed).
    const std::shared_ptr<const Metadata>& metadata() const { return m_metadata; }
    // The version of the file that was read (from the open descriptor); it may differ from the
    // one asked for when the file changed in between.
    const FileStamp& stamp() const { return m_stamp; }
    const std::string& path() const { return m_path; }

    // The UI thread has seen the result: the application no longer counts it as pending work.
    void taken() { m_pending.reset(); }

private:
    friend struct DecodeAccess;
    void finish(Decoded decoded, const FileStamp& stamp);

    std::string m_path;
    FileStamp m_stamp;
    uint8_t* m_pixels = nullptr;
    int m_width = 0;
    int m_height = 0;
    std::string m_reason;
    std::shared_ptr<const Metadata> m_metadata;
    std::atomic<bool> m_ready{false};
    std::unique_ptr<PendingWork> m_pending;
};

enum class DecodeWhere
{
    Auto,  // small files now, the rest on the worker
    Now,   // in this call, whatever the size
};

// The decode of `path` in the version `stamp` (from core::stampOf, which must say it
// exists): the live entry of the cache when one exists for the same path and version, else a new
// one, already ready when decoded in this call. UI thread only. An entry lives as long as
// someone holds it; the worker holds none, so the decode of an entry nobody wants is skipped or
// its result dropped.
std::shared_ptr<DecodedImage> requestDecode(const std::string& path, const FileStamp& stamp,
                                            DecodeWhere where = DecodeWhere::Auto);

// Entries alive in the cache.
size_t cachedDecodes();

// Test seam: while held, the worker starts no decode (one already running goes on).
void holdDecodes(bool hold);

// Test seam: waits until the worker has no decode left to do or running; returns at once while
// it is held.
void waitForDecodes();

} // namespace core
