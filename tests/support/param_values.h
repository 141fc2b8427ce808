// Values of declared parameters in the graph file's form, for the suites that go over every
// declared kind: one of the wrong JSON type, values just outside the range, and a valid value
// other than the default.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <variant>
#include <vector>

#include "core/Kind.h"

namespace support
{

inline nlohmann::json wrongType(const core::ParamDecl& d)
{
    switch (d.type)
    {
    case core::ParamType::Int:
    case core::ParamType::Float:
        return "5";
    case core::ParamType::Bool:
        return 1;
    case core::ParamType::Color:
    case core::ParamType::Points:
        return "red";
    case core::ParamType::Choice:
    case core::ParamType::Text:
        return 5;
    }
    return nullptr;
}

// Empty for the types without a range (bool, text) and for ints ranging over all of int64.
inline std::vector<nlohmann::json> outOfRange(const core::ParamDecl& d)
{
    using nlohmann::json;
    std::vector<json> v;
    if (d.type == core::ParamType::Int)
    {
        if (d.min > -9e18)
            v.push_back(int64_t(d.min) - 1);
        if (d.max < 9e18)
            v.push_back(int64_t(d.max) + 1);
    }
    else if (d.type == core::ParamType::Float)
        v = {d.min - (d.max - d.min) * 0.01 - 1e-6, d.max + (d.max - d.min) * 0.01 + 1e-6};
    else if (d.type == core::ParamType::Choice)
        v = {"no-such-option"};
    else if (d.type == core::ParamType::Color)
        v = {json::array({0, 0, 256, 255}), json::array({-1, 0, 0})};
    else if (d.type == core::ParamType::Points)
        v = {json::array({json::array({0, 0})}), json::array({json::array({0, 0}), json::array({300, 10})})};
    return v;
}

// A valid value that differs from the declared default.
inline nlohmann::json otherValue(const core::ParamDecl& d)
{
    using nlohmann::json;
    switch (d.type)
    {
    case core::ParamType::Int:
    {
        const int64_t def = std::get<int64_t>(d.defaultValue);
        const int64_t hi = d.max < 9e18 ? int64_t(d.max) : def + 1;
        return hi != def ? hi : int64_t(d.min);
    }
    case core::ParamType::Float:
        return std::get<double>(d.defaultValue) != d.max ? d.max : d.min;
    case core::ParamType::Bool:
        return !std::get<bool>(d.defaultValue);
    case core::ParamType::Choice:
        return d.choices.front() != std::get<std::string>(d.defaultValue) ? d.choices.front() : d.choices.back();
    case core::ParamType::Color:
        return d.colorChannels == 4 ? json::array({1, 2, 3, 4}) : json::array({1, 2, 3});
    case core::ParamType::Points:
        return json::array({json::array({0, 10}), json::array({128, 140}), json::array({255, 250})});
    case core::ParamType::Text:
        return d.isPath ? "/tmp/varn-kind-test.png" : "other text";
    }
    return nullptr;
}

} // namespace support
