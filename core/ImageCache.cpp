/*
 * Turns a path and file stamp into a shared DecodedImage, decoding small files in the calling
 * thread and queueing larger ones for a single worker thread. requestDecode first looks in a map
 * of weak references, so callers asking for the same version share one entry while somebody holds
 * it. On a miss it either finishes the new entry before returning or marks it pending and submits
 * a job. Both routes end in DecodedImage::finish, which sets the ready flag that readers on other
 * threads must check before touching the result.
 */
#include "core/ImageCache.h"

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace core
{

struct DecodeAccess
{
    static void finish(DecodedImage& entry, Decoded decoded, const FileStamp& stamp)
    {
        entry.finish(std::move(decoded), stamp);
    }
    static void startPending(DecodedImage& entry) { entry.m_pending = std::make_unique<PendingWork>(); }
};

DecodedImage::DecodedImage(std::string path, const FileStamp& stamp)
    : m_path(std::move(path)), m_stamp(stamp)
{
}

DecodedImage::~DecodedImage() { release(m_pixels); }

// Fills the entry once, from whichever thread decoded it. On failure the size is zeroed and the
// metadata dropped, so readers see either a whole image or just a reason.
void DecodedImage::finish(Decoded decoded, const FileStamp& stamp)
{
    // A file that could not be opened yields a stamp without exists; the version asked for is then
    // kept.
    if (stamp.exists)
        m_stamp = stamp;
    m_pixels = decoded.pixels;
    m_width = decoded.pixels ? decoded.width : 0;
    m_height = decoded.pixels ? decoded.height : 0;
    m_reason = decoded.pixels ? std::string() : std::move(decoded.reason);
    m_metadata = decoded.pixels ? std::move(decoded.metadata) : nullptr;
    // Must stay the last write: the release store pairs with the acquire load in ready(), so a
    // thread that sees true also sees the fields set above.
    m_ready.store(true, std::memory_order_release);
}

namespace
{

Decoded failed(std::string reason)
{
    Decoded d;
    d.reason = std::move(reason);
    return d;
}

// The decode of a file as read (or its reading's failure).
Decoded decodeFile(const FileBytes& file)
{
    return file.reason.empty() ? loadFromMemory(file.bytes.data(), file.bytes.size()) : failed(file.reason);
}

struct DecodeJob
{
    std::weak_ptr<DecodedImage> entry;
    std::string path;
    FileBytes file;  // already read by the UI thread, or empty to read here
    bool haveFile = false;
};

// One thread, decoding in the order asked. Made on first use, so it is destroyed (and joined)
// before the statics it calls into, which were all made earlier.
class Worker
{
public:
    static Worker& get()
    {
        static Worker worker;
        return worker;
    }

    void submit(DecodeJob job)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_jobs.push_back(std::move(job));
            if (!m_thread.joinable())
                m_thread = std::thread([this] { run(); });
        }
        m_wakeUp.notify_one();
    }

    void waitIdle()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // m_busy covers the job already taken off the queue but still decoding; an empty queue
        // alone would end the wait too early. Being held ends it too, since queued jobs would not
        // move.
        m_idle.wait(lock, [this] { return m_held || m_stop || (m_jobs.empty() && !m_busy); });
    }

    void hold(bool hold)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_held = hold;
        }
        m_wakeUp.notify_one();
        m_idle.notify_all();
    }

    // Jobs still queued are dropped, because run() tests m_stop before taking one; a decode
    // already running is finished before the join returns.
    ~Worker()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
            m_held = false;
        }
        m_wakeUp.notify_one();
        m_idle.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    Worker() = default;

    void run()
    {
        for (;;)
        {
            DecodeJob job;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wakeUp.wait(lock, [this] { return m_stop || (!m_held && !m_jobs.empty()); });
                if (m_stop)
                    return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
                m_busy = true;
            }
            // Held for the decode only: an entry given up before its turn is never decoded, and
            // one given up during it goes when the result is dropped here.
            std::shared_ptr<DecodedImage> entry = job.entry.lock();
            if (entry)
                decode(job, std::move(entry));
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_busy = false;
            }
            m_idle.notify_all();
        }
    }

    static void decode(DecodeJob& job, std::shared_ptr<DecodedImage> entry)
    {
        if (!job.haveFile)
            job.file = readImageFile(job.path.c_str());
        Decoded decoded = decodeFile(job.file);
        // Assigning a new vector frees the encoded bytes, where clear() would keep their capacity.
        job.file.bytes = std::vector<uint8_t>();
        DecodeAccess::finish(*entry, std::move(decoded), job.file.stamp);
        // run() moved its reference in here, so this drops the worker's last hold before the host
        // wakes and before m_busy clears. If nobody else holds the entry, its pixels are freed
        // here.
        entry.reset();
        wake();
    }

    // Guards m_jobs, m_busy, m_stop and m_held.
    std::mutex m_mutex;
    std::condition_variable m_wakeUp;
    std::condition_variable m_idle;
    bool m_busy = false;
    std::deque<DecodeJob> m_jobs;
    std::thread m_thread;
    bool m_stop = false;
    bool m_held = false;
};

using Key = std::tuple<std::string, uint64_t, uint64_t, int64_t, int64_t, uint32_t>;

// Built from the stamp asked for, not the one finish() may record later, so asking again with the
// same stamp still finds the entry. A changed size, time or mode makes a new key and so a new
// decode.
Key keyOf(const std::string& path, const FileStamp& s)
{
    return Key(path, s.device, s.inode, s.size, s.mtimeNs, s.mode);
}

std::mutex g_cacheMutex;
std::map<Key, std::weak_ptr<DecodedImage>> g_cache;
std::atomic<int64_t> g_inFrameBytes{kInFrameMaxBytes};
std::atomic<int64_t> g_inFramePixels{kInFrameMaxPixels};

// The caller must hold g_cacheMutex. Dying entries do not remove themselves from the map, so
// expired ones stay until this runs.
void prune()
{
    for (auto it = g_cache.begin(); it != g_cache.end();)
        it = it->second.expired() ? g_cache.erase(it) : std::next(it);
}

} // namespace

std::shared_ptr<DecodedImage> requestDecode(const std::string& path, const FileStamp& stamp,
                                            DecodeWhere where)
{
    const Key key = keyOf(path, stamp);
    std::shared_ptr<DecodedImage> entry;
    {
        std::lock_guard<std::mutex> lock(g_cacheMutex);
        auto it = g_cache.find(key);
        if (it != g_cache.end())
            entry = it->second.lock();
        if (entry)
            return entry;
        prune();
        entry = std::make_shared<DecodedImage>(path, stamp);
        g_cache[key] = entry;
    }

    DecodeJob job;
    job.entry = entry;
    job.path = path;
    const int64_t maxBytes = g_inFrameBytes.load(), maxPixels = g_inFramePixels.load();
    if (where == DecodeWhere::Now || stamp.size <= maxBytes)
    {
        job.file = readImageFile(path.c_str());
        job.haveFile = true;
        // Checks the bytes actually read, as the file may have grown since it was stamped; if it
        // is now too large, the worker gets these bytes and does not read it again.
        bool now = where == DecodeWhere::Now || !job.file.reason.empty() ||
                   (int64_t)job.file.bytes.size() <= maxBytes;
        std::string refused;
        if (now && where == DecodeWhere::Auto && job.file.reason.empty())
        {
            // A file the checks refuse fails at once, whatever size its header claims.
            int w = 0, h = 0;
            refused = refusal(job.file.bytes.data(), job.file.bytes.size(), &w, &h);
            // With the default limit a 1024 x 1024 claim (1048576 pixels) decodes now and 1025 x
            // 1024 goes to the worker. llabs is needed because a top-down BMP reports a negative
            // height. A header that gives no size leaves 0 x 0 and decodes now.
            now = !refused.empty() || (int64_t)std::llabs(w) * std::llabs(h) <= maxPixels;
        }
        if (now)
        {
            // Passing the refusal on as the reason makes decodeFile return it without running the
            // checks again.
            if (job.file.reason.empty())
                job.file.reason = refused;
            Decoded decoded = decodeFile(job.file);
            DecodeAccess::finish(*entry, std::move(decoded), job.file.stamp);
            return entry;
        }
    }
    // Set before submit, while the worker cannot yet reach the entry.
    DecodeAccess::startPending(*entry);
    Worker::get().submit(std::move(job));
    return entry;
}

size_t cachedDecodes()
{
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    prune();
    return g_cache.size();
}

void holdDecodes(bool hold) { Worker::get().hold(hold); }

void waitForDecodes() { Worker::get().waitIdle(); }

InFrameLimits inFrameLimits()
{
    InFrameLimits l;
    l.bytes = g_inFrameBytes.load();
    l.pixels = g_inFramePixels.load();
    return l;
}

void setInFrameLimits(const InFrameLimits& limits)
{
    g_inFrameBytes.store(limits.bytes);
    g_inFramePixels.store(limits.pixels);
}

} // namespace core
