// TiffMemory.h: libtiff over a buffer in memory, with its messages kept for the error text
// instead of printed. Shared by the TIFF reader and writer.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <string>

namespace core
{
namespace codecs
{

// One open TIFF over `data` (reading) or `out` (writing). Closed by the destructor.
class TiffMemory
{
public:
    TiffMemory(const uint8_t* data, size_t size);  // read
    explicit TiffMemory(std::string* out);          // write, little-endian
    ~TiffMemory();
    TiffMemory(const TiffMemory&) = delete;
    TiffMemory& operator=(const TiffMemory&) = delete;

    TIFF* tif() const { return m_tif; }
    // libtiff's first error message, or "" when there was none.
    const std::string& error() const { return m_error; }
    // Closes the file (a writer flushes then), reporting whether that worked.
    bool close();

private:
    static tmsize_t read(thandle_t h, void* buf, tmsize_t n);
    static tmsize_t write(thandle_t h, void* buf, tmsize_t n);
    static toff_t seek(thandle_t h, toff_t off, int whence);
    static int closeProc(thandle_t) { return 0; }
    static toff_t size(thandle_t h);
    static int map(thandle_t, void**, toff_t*) { return 0; }
    static void unmap(thandle_t, void*, toff_t) {}
    static int onError(TIFF*, void* self, const char* module, const char* fmt, va_list ap);
    static int onWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }
    void open(const char* mode);

    const uint8_t* m_data = nullptr;
    size_t m_size = 0;
    std::string* m_out = nullptr;
    uint64_t m_pos = 0;
    TIFF* m_tif = nullptr;
    std::string m_error;
};

} // namespace codecs
} // namespace core
