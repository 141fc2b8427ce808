// Load Image's error lines during a soak, each checked as it is written.
#pragma once

#include <set>
#include <string>

#include "stderr_capture.h"

namespace soak
{

// Catches stderr for its lifetime (descriptor 2 stays with the sanitizers) and checks each line:
// a reason first, then "Failed to open <path>" naming one of badPaths.
class ErrorLines
{
public:
    explicit ErrorLines(std::set<std::string> badPaths);
    long lines() const { return m_lines; }
    // The first line that broke the pattern, described; empty while none has.
    const std::string& problem() const { return m_problem; }

private:
    void take(const std::string& line);

    std::set<std::string> m_badPaths;
    long m_lines = 0;
    std::string m_problem;
    support::StderrCapture m_capture;  // last: it starts catching once the rest is ready
};

} // namespace soak
