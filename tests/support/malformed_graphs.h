// Graph texts that the reader must refuse, each with a part of the message it gives: the
// document tests open every one, and the graph-text fuzzer starts from them.
#pragma once

#include <string>
#include <vector>

namespace support
{

struct MalformedGraph
{
    const char* what;
    std::string text;
    const char* message;  // part of the error
};

std::vector<MalformedGraph> malformedGraphs();

} // namespace support
