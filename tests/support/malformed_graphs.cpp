/*
 * Builds a table of graph texts, each broken in one intended way and paired with a fragment
 * expected in the error. The cases go from the JSON text itself through the top-level fields, the
 * nodes and their parameters to the links, then end with nesting depth, number range and trailing
 * bytes. Most texts are assembled from a shared valid opening, optional ready-made nodes and a
 * faulty remainder, so that the rest of the graph gives no other reason for refusal.
 */
#include "malformed_graphs.h"

namespace support
{

// Builds a new vector on each call, so a caller may alter the texts freely. The two const char*
// fields point at string literals, which live as long as the program, while each text is owned by
// its entry.
std::vector<MalformedGraph> malformedGraphs()
{
    // Leaves the object open after a comma, so whatever is appended must begin with a key and
    // supply the closing brace. The "version as text" case cuts this string just before "version",
    // keeping only the format field, then writes its own version. If that key were spelled
    // differently here, find would return npos, substr would keep everything, and the text would
    // carry two versions.
    const std::string head = R"({ "format": "varn-node-graph", "version": 1, )";
    // Ends with a comma, so a "links" member has to follow. Node 1 offers the output "Image",
    // while node 2 has the input "Image" and the output "Image Out"; that is why a link from node
    // 2's "Image" fails as a missing output pin.
    const std::string twoNodes =
        R"("nodes": [ { "id": 1, "kind": "load-image", "pos": [0, 0], "params": { "path": "a.png" } },
                      { "id": 2, "kind": "contrast", "pos": [0, 0], "params": { "value": 1 } } ], )";
    // Three nodes of one kind, so each can be linked both ways and only the links decide the
    // outcome. In "a cycle of three" the links run 2 to 3, 3 to 1 and 1 to 2: the first two form a
    // chain, and the third closes it, so the message must name link 3, counted from 1 in file
    // order.
    const std::string threeNodes =
        R"("nodes": [ { "id": 1, "kind": "contrast", "pos": [0, 0], "params": { "value": 1 } },
                      { "id": 2, "kind": "contrast", "pos": [0, 0], "params": { "value": 1 } },
                      { "id": 3, "kind": "contrast", "pos": [0, 0], "params": { "value": 1 } } ], )";
    // Pin names go in unescaped, so they must not contain quotes or backslashes. For example,
    // link(2, "Image Out", 3, "Image") gives { "from": [2, "Image Out"], "to": [3, "Image"] }.
    auto link = [](int from, const char* out, int to, const char* in) {
        return "{ \"from\": [" + std::to_string(from) + ", \"" + out + "\"], \"to\": [" + std::to_string(to) + ", \"" + in +
               "\"] }";
    };
    return {
        {"invalid JSON", "{\n  \"format\": \"varn-node-graph\",\n  \"version\": 1,\n  oops\n}", "line 4, column 3"},
        {"empty file", "", "invalid JSON"},
        {"not an object", "[1, 2]", "JSON object"},
        {"another format", R"({ "format": "other", "version": 1, "nodes": [], "links": [] })", "\"other\""},
        {"no format", R"({ "version": 1, "nodes": [], "links": [] })", "\"format\" is missing"},
        {"newer version", R"({ "format": "varn-node-graph", "version": 2, "nodes": [], "links": [] })", "newer"},
        {"version as text", head.substr(0, head.find("\"version\"")) + R"("version": "1", "nodes": [], "links": [] })",
         "\"version\" must be an integer"},
        {"no nodes", head + R"("links": [] })", "\"nodes\" is missing"},
        {"links not an array", head + R"("nodes": [], "links": {} })", "\"links\" must be an array"},
        {"bad view", head + R"("view": { "zoom": -1, "scroll": [0, 0] }, "nodes": [], "links": [] })", "zoom"},
        {"node without id", head + R"("nodes": [ { "kind": "preview", "pos": [0, 0], "params": {} } ], "links": [] })",
         "\"id\""},
        {"id zero", head + R"("nodes": [ { "id": 0, "kind": "preview", "pos": [0, 0], "params": {} } ], "links": [] })",
         "\"id\""},
        {"id as float", head + R"("nodes": [ { "id": 1.5, "kind": "preview", "pos": [0, 0], "params": {} } ], "links": [] })",
         "\"id\""},
        {"duplicate ids",
         head + R"("nodes": [ { "id": 4, "kind": "preview", "pos": [0, 0], "params": {} },
                      { "id": 4, "kind": "preview", "pos": [0, 0], "params": {} } ], "links": [] })",
         "duplicate node id 4"},
        {"pos with one number", head + R"("nodes": [ { "id": 1, "kind": "preview", "pos": [0], "params": {} } ], "links": [] })",
         "\"pos\""},
        {"pos beyond float", head + R"("nodes": [ { "id": 1, "kind": "preview", "pos": [1e300, 0], "params": {} } ], "links": [] })",
         "\"pos\""},
        {"no params", head + R"("nodes": [ { "id": 1, "kind": "preview", "pos": [0, 0] } ], "links": [] })", "\"params\""},
        {"value as text",
         head + R"("nodes": [ { "id": 1, "kind": "contrast", "pos": [0, 0], "params": { "value": "40" } } ], "links": [] })",
         "\"value\" must be an integer"},
        {"value beyond int",
         head + R"("nodes": [ { "id": 1, "kind": "exposure", "pos": [0, 0], "params": { "value": 2147483648 } } ], "links": [] })",
         "out of range"},
        {"value below int",
         head + R"("nodes": [ { "id": 1, "kind": "brightness", "pos": [0, 0], "params": { "value": -2147483649 } } ], "links": [] })",
         "out of range"},
        {"path as number",
         head + R"("nodes": [ { "id": 1, "kind": "load-image", "pos": [0, 0], "params": { "path": 3 } } ], "links": [] })",
         "\"path\" must be a string"},
        {"NUL in a path",
         head + R"("nodes": [ { "id": 1, "kind": "load-image", "pos": [0, 0], "params": { "path": "a\u0000b.png" } } ], "links": [] })",
         "NUL"},
        {"link to a missing node", head + twoNodes + R"("links": [ { "from": [1, "Image"], "to": [9, "Image"] } ] })",
         "node 9 does not exist"},
        {"link to a missing pin", head + twoNodes + R"("links": [ { "from": [1, "Image"], "to": [2, "Picture"] } ] })",
         "no input pin \"Picture\""},
        {"link from an input", head + twoNodes + R"("links": [ { "from": [2, "Image"], "to": [2, "Image"] } ] })",
         "no output pin \"Image\""},
        {"link within one node", head + twoNodes + R"("links": [ { "from": [2, "Image Out"], "to": [2, "Image"] } ] })",
         "refuse"},
        {"two links into one input",
         head + twoNodes +
         R"("links": [ { "from": [1, "Image"], "to": [2, "Image"] }, { "from": [1, "Image"], "to": [2, "Image"] } ] })",
         "has a link already"},
        // The first link that would close a cycle is the one refused, wherever the others lie.
        {"a cycle of three",
         head + threeNodes + "\"links\": [ " + link(2, "Image Out", 3, "Image") + ", " + link(3, "Image Out", 1, "Image") + ", " +
             link(1, "Image Out", 2, "Image") + " ] }",
         "link 3 of \"links\": the link rules refuse a link from node 1 (contrast) \"Image Out\" to node 2 (contrast) \"Image\""},
        {"a cycle before a missing pin",
         head + threeNodes + "\"links\": [ " + link(1, "Image Out", 2, "Image") + ", " + link(2, "Image Out", 1, "Image") + ", " +
             link(2, "Image Out", 3, "Picture") + " ] }",
         "link 2 of \"links\": the link rules refuse a link from node 2 (contrast) \"Image Out\" to node 1 (contrast) \"Image\""},
        {"a missing pin before a cycle",
         head + threeNodes + "\"links\": [ " + link(1, "Image Out", 3, "Picture") + ", " + link(1, "Image Out", 2, "Image") +
             ", " + link(2, "Image Out", 1, "Image") + " ] }",
         "link 1 of \"links\": node 3 (contrast) has no input pin \"Picture\""},
        {"link pin as number", head + twoNodes + R"("links": [ { "from": [1, 0], "to": [2, "Image"] } ] })", "\"from\""},
        {"deep nesting", head + R"("nodes": [], "links": [], "x": )" + std::string(500, '[') + std::string(500, ']') + "}",
         "nested"},
        // Numbers beyond a double, anywhere; bytes after the JSON value.
        {"number beyond double", head + R"("nodes": [], "links": [], "size": 1e400 })", "outside the range of a double"},
        {"negative number beyond double", head + R"("nodes": [ { "id": 1, "kind": "preview", "pos": [-1e400, 0], "params": {} } ], "links": [] })",
         "outside the range of a double"},
        {"long integer beyond double", head + R"("nodes": [], "links": [], "n": )" + std::string(400, '9') + "}",
         "outside the range of a double"},
        {"NUL and garbage after the JSON", head + std::string(R"("nodes": [], "links": [] })") + std::string("\0garbage", 8), "NUL"},
        {"a second value", head + R"("nodes": [], "links": [] } {})", "invalid JSON"},
        {"escaped path outside a recovery copy",
         head + R"("nodes": [ { "id": 1, "kind": "load-image", "pos": [0, 0], "params": { "path": { "escaped": "a\\xff.png" } } } ], "links": [] })",
         "\"path\" must be a string"},
    };
}

} // namespace support
