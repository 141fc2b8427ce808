/*
 * Lets libtiff read from a byte buffer or write into a string by answering its file callbacks with
 * a single position, m_pos. The constructors open the file and the destructor closes it; a writer
 * calls close() itself to learn whether the last flush worked. Failure is known by m_error, which
 * onError fills with the first message, so an empty m_error means success.
 */
#include "core/codecs/TiffMemory.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace core
{
namespace codecs
{

namespace
{
// No single allocation of a hostile file's claims beyond this (the largest image is 512 MiB).
constexpr tmsize_t kMaxAllocation = tmsize_t(1) << 30;
} // namespace

TiffMemory::TiffMemory(const uint8_t* data, size_t size) : m_data(data), m_size(size) { open("rm"); }

TiffMemory::TiffMemory(std::string* out) : m_out(out) { open("wl"); }

TiffMemory::~TiffMemory() { close(); }

// Runs after the buffer members are set, because libtiff already calls back for the header while
// opening. In the modes, "m" turns memory mapping off and "l" writes little-endian. On failure
// m_tif stays null.
void TiffMemory::open(const char* mode)
{
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxAllocation);
    TIFFOpenOptionsSetErrorHandlerExtR(options, onError, this);
    TIFFOpenOptionsSetWarningHandlerExtR(options, onWarning, this);
    m_tif = TIFFClientOpenExt("memory", mode, this, read, write, seek, closeProc, size, map, unmap, options);
    TIFFOpenOptionsFree(options);
}

// May be called twice: the second call, such as the destructor's, only reports the stored result.
bool TiffMemory::close()
{
    if (!m_tif)
        return m_error.empty();
    if (m_out)
        TIFFFlush(m_tif);
    TIFFClose(m_tif);
    m_tif = nullptr;
    return m_error.empty();
}

tmsize_t TiffMemory::read(thandle_t h, void* buf, tmsize_t n)
{
    auto* self = static_cast<TiffMemory*>(h);
    if (!self->m_data || n < 0 || self->m_pos >= self->m_size)
        return 0;
    const size_t got = std::min<uint64_t>(uint64_t(n), self->m_size - self->m_pos);
    std::memcpy(buf, self->m_data + self->m_pos, got);
    self->m_pos += got;
    return tmsize_t(got);
}

tmsize_t TiffMemory::write(thandle_t h, void* buf, tmsize_t n)
{
    auto* self = static_cast<TiffMemory*>(h);
    if (!self->m_out || n < 0)
        return -1;
    std::string& out = *self->m_out;
    // Writing after a seek past the end fills the gap with zeros.
    if (self->m_pos + uint64_t(n) > out.size())
        out.resize(size_t(self->m_pos + uint64_t(n)));
    std::memcpy(&out[size_t(self->m_pos)], buf, size_t(n));
    self->m_pos += uint64_t(n);
    return n;
}

toff_t TiffMemory::seek(thandle_t h, toff_t off, int whence)
{
    auto* self = static_cast<TiffMemory*>(h);
    const uint64_t end = self->m_out ? self->m_out->size() : self->m_size;
    uint64_t base = whence == SEEK_CUR ? self->m_pos : whence == SEEK_END ? end : 0;
    // A negative offset arrives as a huge unsigned value and wraps to the right place: 100 with
    // -20 gives 80. Going below zero lands far above the limit and is refused.
    const uint64_t to = base + off;
    if (to > (uint64_t(1) << 40))
        return toff_t(-1);
    self->m_pos = to;
    return to;
}

toff_t TiffMemory::size(thandle_t h)
{
    auto* self = static_cast<TiffMemory*>(h);
    return self->m_out ? self->m_out->size() : self->m_size;
}

int TiffMemory::onError(TIFF*, void* self, const char*, const char* fmt, va_list ap)
{
    auto* memory = static_cast<TiffMemory*>(self);
    if (memory->m_error.empty())
    {
        char text[256];
        std::vsnprintf(text, sizeof text, fmt, ap);
        memory->m_error = text;
        for (char& c : memory->m_error)
            if ((unsigned char)c < 0x20 || (unsigned char)c >= 0x7F)
                c = '?';
        // A message that formats to nothing still has to count as an error for close().
        if (memory->m_error.empty())
            memory->m_error = "unreadable data";
    }
    return 1;
}

} // namespace codecs
} // namespace core
