/*
 * Checks lines in pairs: the parity of the running count decides whether a reason or a path line
 * is due.
 */
#include "error_lines.h"

namespace soak
{

ErrorLines::ErrorLines(std::set<std::string> badPaths)
    : m_badPaths(std::move(badPaths)), m_capture([this](const std::string& line) { take(line); })
{
}

void ErrorLines::take(const std::string& line)
{
    static const std::string kFailed = "Failed to open ";
    const bool second = m_lines % 2 == 1;
    // rfind() from position 0 can match only at the start, making it a prefix test.
    const bool ok = second ? line.rfind(kFailed, 0) == 0 && m_badPaths.count(line.substr(kFailed.size()))
                           : !line.empty() && line.rfind(kFailed, 0) != 0;
    if (!ok && m_problem.empty())
        m_problem = "unexpected error line " + std::to_string(m_lines + 1) + ": \"" + line + "\"";
    ++m_lines;
}

} // namespace soak
