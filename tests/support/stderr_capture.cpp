/*
 * Swaps the C library's stderr for a custom stream whose write callback hands the bytes to take().
 * That either appends them to one text or cuts them into lines for a callback. The stream holds a
 * pointer to the capture, which therefore must stay in place until its destructor restores the
 * former stream.
 */
#include "stderr_capture.h"

#include <algorithm>
#include <sys/types.h>

namespace support
{

StderrCapture::StderrCapture(LineFn onLine) : m_onLine(std::move(onLine))
{
    if (!m_onLine)
        m_text.reserve(64 * 1024);
    cookie_io_functions_t io{};
    io.write = [](void* self, const char* buf, size_t n) -> ssize_t {
        static_cast<StderrCapture*>(self)->take(buf, n);
        return (ssize_t)n;
    };
    std::fflush(stderr);
    m_stream = fopencookie(this, "w", io);
    if (!m_stream)
        return;  // out of memory: nothing is caught, nothing is lost
    // Unbuffered, so written bytes reach take() without waiting for a flush.
    setvbuf(m_stream, nullptr, _IONBF, 0);
    m_saved = stderr;
    stderr = m_stream;  // glibc's stderr is an ordinary variable
}

StderrCapture::~StderrCapture()
{
    if (!m_stream)
        return;
    stderr = m_saved;
    std::fclose(m_stream);
}

void StderrCapture::take(const char* buf, size_t n)
{
    if (!m_onLine)
    {
        m_text.append(buf, n);
        return;
    }
    for (size_t i = 0; i < n; ++i)
    {
        if (buf[i] != '\n')
        {
            // A line may arrive in pieces: "ab" and then "c\n" give one call with "abc".
            m_line += buf[i];
            continue;
        }
        const std::string line = std::move(m_line);
        m_line.clear();
        m_onLine(line);
    }
}

std::vector<std::string> StderrCapture::lines() const { return splitLines(m_text); }

std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size())
    {
        // Without a further line end, npos is clamped to the text's size, which also ends the
        // loop.
        const size_t end = std::min(text.find('\n', start), text.size());
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

} // namespace support
