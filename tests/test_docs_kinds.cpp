// docs/file-format.md lists every kind the program has, each row as its declaration says (pins,
// parameters with their types, ranges and defaults), and no kind it does not have. A row that is
// wrong or missing is printed as it should read.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "core/Kinds.h"
#include "nodes/NodeKinds.h"
#include "nodes/ParamsJson.h"
#include "temp_folder.h"

namespace
{
std::string number(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

std::string paramText(const core::KindDecl& kind, const core::ParamDecl& d)
{
    const std::string def = nodes::paramsToJson(core::defaultParams(kind))[d.name].dump();
    std::string s = std::string("`") + d.name + "` ";
    switch (d.type)
    {
    case core::ParamType::Int:
        s += "int " + std::to_string(nodes::intMin(d)) + " to " + std::to_string(nodes::intMax(d));
        break;
    case core::ParamType::Float:
        s += "float " + number(d.min) + " to " + number(d.max);
        break;
    case core::ParamType::Bool:
        s += "bool";
        break;
    case core::ParamType::Choice:
        s += "one of";
        for (size_t i = 0; i < d.choices.size(); ++i)
            s += std::string(i ? ", " : " ") + "`\"" + d.choices[i] + "\"`";
        break;
    case core::ParamType::Color:
        s += d.colorChannels == 4 ? "colour `[r, g, b, a]` (alpha may be left out)" : "colour `[r, g, b]`";
        break;
    case core::ParamType::Points:
        s += "points `[[x, y], ...]` " + number(d.min) + " to " + number(d.max);
        break;
    case core::ParamType::Text:
        s += d.isPath ? "path" : "text";
        break;
    }
    if (d.unit && *d.unit)
        s += std::string(" ") + d.unit;
    return s + ", default `" + def + "`";
}

std::string pins(const std::vector<core::PinDecl>& list)
{
    if (list.empty())
        return "none";
    std::string s;
    for (size_t i = 0; i < list.size(); ++i)
        s += std::string(i ? ", " : "") + "`\"" + list[i].name + "\"`" + (list[i].optional ? " (optional)" : "");
    return s;
}

// The row of a kind: identifier, node title, menu, inputs, outputs, parameters.
std::string row(const core::KindDecl& d, bool topLevel)
{
    std::string params;
    for (const core::ParamDecl& p : d.params)
        params += (params.empty() ? "" : "; ") + paramText(d, p);
    return std::string("| `") + d.id + "` | " + d.label + " | " + (topLevel ? std::string("Add") : "Add → " + std::string(d.category)) +
           " | " + pins(d.inputs) + " | " + pins(d.outputs) + " | " + (params.empty() ? "none" : params) + " |";
}
} // namespace

TEST(Docs, TheFileFormatListsEveryKindAsItIsDeclared)
{
    const std::string doc = support::readFile(std::string(VARN_SOURCE_DIR) + "/docs/file-format.md");
    ASSERT_FALSE(doc.empty());
    // The table's rows, by the kind in their first cell.
    std::map<std::string, std::string> rows;
    std::istringstream lines(doc);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("| `", 0) == 0 && line.find("` |") != std::string::npos)
        {
            const std::string id = line.substr(3, line.find('`', 3) - 3);
            if (core::findKind(id) || nodes::findKind(id) || line.find(" | Add") != std::string::npos)
                rows[id] = line;
        }
    // Every kind of the registry, and every declaration.
    std::map<std::string, std::string> want;
    for (const nodes::Kind& k : nodes::allKinds())
        want[k.id] = row(*k.decl, k.topLevel);
    for (const core::KindDecl* k : core::allKinds())
        if (!want.count(k->id))
            want[k->id] = row(*k, false);
    for (const auto& w : want)
    {
        const auto it = rows.find(w.first);
        EXPECT_TRUE(it != rows.end() && it->second == w.second) << "the row of " << w.first << " should read:\n" << w.second;
    }
    for (const auto& r : rows)
        EXPECT_TRUE(want.count(r.first)) << "the table lists a kind the program does not have: " << r.first;
}
