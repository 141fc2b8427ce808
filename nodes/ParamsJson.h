// ParamsJson.h: a node's parameters in the graph file and on the clipboard, derived from its
// kind's declaration alone.
//
// Int and Float are JSON numbers, Bool true / false, a Choice the string of the option, a Color
// an array of 0-255 integers ([r, g, b], or [r, g, b, a] for RGBA), Points an array of [x, y]
// pairs (x strictly increasing, at least 2), Text a string (a path holds no NUL).
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

#include "core/Kind.h"

namespace nodes
{

// Reads `params` (a JSON object) as the parameters of `kind`. A parameter that is missing takes
// its declared default, so files written before a parameter was added still load; members the
// kind does not declare go to *unknown (an object; may be null) to be written back later. A value
// of the wrong type or out of range gives false and one line naming the parameter in *error;
// *out and *unknown are then untouched. Never throws.
bool paramsFromJson(const core::KindDecl& kind, const nlohmann::json& params, core::Params* out,
                    nlohmann::json* unknown, std::string* error);
// The same for JSON that keeps its members in order, as a graph file's records do.
bool paramsFromJson(const core::KindDecl& kind, const nlohmann::ordered_json& params, core::Params* out,
                    nlohmann::ordered_json* unknown, std::string* error);

// The values of `params` as a JSON object, with the members of `unknown` (an object or null) that
// the kind does not declare.
nlohmann::json paramsToJson(const core::Params& params, const nlohmann::json& unknown = nlohmann::json());
// Sets the members of `into` (made an object if it is not one) to the values of `params`, as
// into[name] = value for each member of paramsToJson(params) in its order: members already there
// keep their places, the others go on the end by name, and members of other names stay.
void writeParams(const core::Params& params, nlohmann::ordered_json& into);

// The accepted range of an Int parameter as 64-bit integers: the declared ends rounded inwards
// and clamped to int64.
int64_t intMin(const core::ParamDecl& decl);
int64_t intMax(const core::ParamDecl& decl);

} // namespace nodes
