// What the code under test writes to stderr, caught in memory.
//
// Only the C stream `stderr` is redirected (everything written with fprintf(stderr, ...), as the
// node kinds report); descriptor 2 is left alone, so a sanitizer report still reaches the
// terminal even in the middle of a capture. std::cerr is not caught.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace support
{

class StderrCapture
{
public:
    // Each complete line (without its line end) as it is written.
    using LineFn = std::function<void(const std::string& line)>;

    // Starts catching. With onLine, each complete line goes to it and text() stays empty (a long
    // run keeps nothing); without, everything is kept for text(), whose first 64 KiB are
    // reserved here so that a heap probe around the capture sees none of it. Captures nest: the
    // innermost catches.
    explicit StderrCapture(LineFn onLine = {});
    // Stops catching and gives stderr back to whatever it was before.
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // All caught so far (without onLine).
    const std::string& text() const { return m_text; }
    // text() split into lines, without their line ends; a last unfinished line counts.
    std::vector<std::string> lines() const;

private:
    void take(const char* buf, size_t n);

    LineFn m_onLine;
    std::string m_text;
    std::string m_line;  // with onLine: the line being written
    FILE* m_stream = nullptr;
    FILE* m_saved = nullptr;
};

// The lines of a text, without their line ends; a last line without one counts.
std::vector<std::string> splitLines(const std::string& text);

} // namespace support
