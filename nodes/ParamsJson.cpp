/*
 * Converts a node's parameters to and from JSON, guided by the kind's declaration. Reading goes
 * from either paramsFromJson overload through one template, which starts from the defaults and
 * lets readValue send each member to the reader for its declared type; the result reaches the
 * caller only after every value has passed. Writing goes through valueJson for both paramsToJson
 * and writeParams, so the two produce the same values. intMin and intMax turn a declared range
 * into integer bounds, which the integer widget uses as well.
 */
#include "nodes/ParamsJson.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <utility>

namespace nodes
{

namespace
{
using nlohmann::json;
using nlohmann::ordered_json;

bool fail(std::string* error, const std::string& why)
{
    if (error)
        *error = why;
    return false;
}

std::string named(const core::ParamDecl& d)
{
    return std::string("parameter \"") + d.name + "\"";
}

// Range ends as messages show them: integers without a fraction, others in the shortest form.
std::string numberText(double v)
{
    // Below 1e15 a whole double converts exactly, so 255.0 shows as "255"; 0.5 goes through %g and
    // shows as "0.5".
    if (std::fabs(v) < 1e15 && v == std::floor(v))
        return std::to_string((long long)v);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

std::string rangeText(double lo, double hi)
{
    return "(" + numberText(lo) + " to " + numberText(hi) + ")";
}

// A JSON integer within [lo, hi], read without any accessor that could throw.
template <class Json>
bool intIn(const Json& v, int64_t lo, int64_t hi, int64_t* out)
{
    // Unsigned numbers go first: is_number_integer is true for them as well, and reading one above
    // the int64 maximum as int64_t would wrap to a negative value that might pass the range.
    if (v.is_number_unsigned())
    {
        const uint64_t u = v.template get<uint64_t>();
        if (u > (uint64_t)std::numeric_limits<int64_t>::max() || (int64_t)u > hi || (int64_t)u < lo)
            return false;
        *out = (int64_t)u;
        return true;
    }
    if (!v.is_number_integer())
        return false;
    const int64_t i = v.template get<int64_t>();
    if (i < lo || i > hi)
        return false;
    *out = i;
    return true;
}

template <class Json>
bool readInt(const core::ParamDecl& d, const Json& v, core::ParamValue* out, std::string* error)
{
    const int64_t lo = intMin(d), hi = intMax(d);
    if (!v.is_number_integer())
    {
        // A whole number too large for any integer type is read as a float: say it is out of range.
        const double x = v.is_number_float() ? v.template get<double>() : 0.0;
        // 100000000000000000000 arrives as the float 1e20 and counts as huge: it skips the type
        // message and fails in intIn below, with the range message. 5.0 is a float too, but not
        // huge, so it is refused as not an integer.
        const bool huge = std::isfinite(x) && x == std::floor(x) && std::fabs(x) >= 9.2e18;
        if (!huge)
            return fail(error, named(d) + " must be an integer");
    }
    int64_t i = 0;
    if (!intIn(v, lo, hi, &i))
        return fail(error, named(d) + " is out of range (" + std::to_string(lo) + " to " + std::to_string(hi) + ")");
    *out = i;
    return true;
}

template <class Json>
bool readFloat(const core::ParamDecl& d, const Json& v, core::ParamValue* out, std::string* error)
{
    if (!v.is_number() || !std::isfinite(v.template get<double>()))
        return fail(error, named(d) + " must be a number");
    const double x = v.template get<double>();
    if (x < d.min || x > d.max)
        return fail(error, named(d) + " is out of range " + rangeText(d.min, d.max));
    *out = x;
    return true;
}

template <class Json>
bool readChoice(const core::ParamDecl& d, const Json& v, core::ParamValue* out, std::string* error)
{
    // The comparison is exact, case included. get_ref is reached only for a string, as it throws
    // on any other type.
    if (v.is_string())
        for (const std::string& c : d.choices)
            if (c == v.template get_ref<const std::string&>())
            {
                *out = c;
                return true;
            }
    std::string options;
    for (const std::string& c : d.choices)
        options += (options.empty() ? "\"" : ", \"") + c + "\"";
    return fail(error, named(d) + " must be one of " + options);
}

template <class Json>
bool readText(const core::ParamDecl& d, const Json& v, core::ParamValue* out, std::string* error)
{
    if (!v.is_string())
        return fail(error, named(d) + " must be a string");
    const std::string& s = v.template get_ref<const std::string&>();
    // No file name holds one: the system would read a shorter path than the one shown.
    if (d.isPath && s.find('\0') != std::string::npos)
        return fail(error, named(d) + " holds a NUL character");
    *out = s;
    return true;
}

template <class Json>
bool readColor(const core::ParamDecl& d, const Json& v, core::ParamValue* out, std::string* error)
{
    const bool rgba = d.colorChannels == 4;
    const std::string want = named(d) + (rgba ? " must be an array of 3 or 4 integers 0 to 255"
                                              : " must be an array of 3 integers 0 to 255");
    if (!v.is_array() || (v.size() != 3 && !(rgba && v.size() == 4)))
        return fail(error, want);
    // Alpha starts at 255 and stays so when three numbers are given: [255, 128, 0] becomes (255,
    // 128, 0, 255).
    int64_t c[4] = {0, 0, 0, 255};
    for (size_t i = 0; i < v.size(); ++i)
        if (!intIn(v[i], 0, 255, &c[i]))
            return fail(error, want);
    *out = core::Color{int(c[0]), int(c[1]), int(c[2]), int(c[3])};
    return true;
}

template <class Json>
bool readPoints(const core::ParamDecl& d, const Json& v, core::ParamValue* out, std::string* error)
{
    if (!v.is_array())
        return fail(error, named(d) + " must be an array of [x, y] pairs");
    if (v.size() < 2)
        return fail(error, named(d) + " needs at least 2 points");
    // A declaration whose max is not above its min sets no bounds on the coordinates.
    const bool ranged = d.max > d.min;
    std::vector<core::Point> points;
    points.reserve(v.size());
    for (size_t i = 0; i < v.size(); ++i)
    {
        const Json& p = v[i];
        const std::string which = named(d) + ": point " + std::to_string(i + 1);
        if (!p.is_array() || p.size() != 2 || !p[0].is_number() || !p[1].is_number() ||
            !std::isfinite(p[0].template get<double>()) || !std::isfinite(p[1].template get<double>()))
            return fail(error, which + " must be an [x, y] pair of numbers");
        const core::Point pt{p[0].template get<double>(), p[1].template get<double>()};
        if (ranged && (pt.x < d.min || pt.x > d.max || pt.y < d.min || pt.y > d.max))
            return fail(error, which + " is out of range " + rangeText(d.min, d.max));
        if (!points.empty() && pt.x <= points.back().x)
            return fail(error, which + ": x must be larger than the previous point's");
        points.push_back(pt);
    }
    *out = std::move(points);
    return true;
}

template <class Json>
bool readValue(const core::ParamDecl& d, const Json& v, core::ParamValue* out, std::string* error)
{
    switch (d.type)
    {
    case core::ParamType::Int:
        return readInt(d, v, out, error);
    case core::ParamType::Float:
        return readFloat(d, v, out, error);
    case core::ParamType::Bool:
        if (!v.is_boolean())
            return fail(error, named(d) + " must be true or false");
        *out = v.template get<bool>();
        return true;
    case core::ParamType::Choice:
        return readChoice(d, v, out, error);
    case core::ParamType::Color:
        return readColor(d, v, out, error);
    case core::ParamType::Points:
        return readPoints(d, v, out, error);
    case core::ParamType::Text:
        return readText(d, v, out, error);
    }
    return fail(error, named(d) + " has a type this program does not know");
}

// A point's coordinate: whole numbers as integers, so that a curve reads [[0, 0], [255, 255]].
template <class Json>
Json coordinate(double v)
{
    // 255.0 is written as 255, while 0.5 stays a float. The size test keeps the cast to int64_t
    // defined.
    if (std::fabs(v) < 1e15 && v == std::floor(v))
        return Json((int64_t)v);
    return Json(v);
}

// The held type chooses the JSON form; the declaration is consulted only for a colour's channel
// count.
template <class Json>
Json valueJson(const core::ParamDecl& d, const core::ParamValue& v)
{
    if (const int64_t* i = std::get_if<int64_t>(&v))
        return Json(*i);
    if (const double* x = std::get_if<double>(&v))
        return Json(*x);
    if (const bool* b = std::get_if<bool>(&v))
        return Json(*b);
    if (const std::string* s = std::get_if<std::string>(&v))
        return Json(*s);
    if (const core::Color* c = std::get_if<core::Color>(&v))
    {
        // Alpha is added for four channels only, because readColor refuses a fourth number on a
        // three-channel colour.
        Json a = Json::array({c->r, c->g, c->b});
        if (d.colorChannels == 4)
            a.push_back(c->a);
        return a;
    }
    Json a = Json::array();
    if (const std::vector<core::Point>* pts = std::get_if<std::vector<core::Point>>(&v))
        for (const core::Point& p : *pts)
            a.push_back(Json::array({coordinate<Json>(p.x), coordinate<Json>(p.y)}));
    return a;
}

// Reads into a local set of values that starts as the defaults, so the first bad value can end the
// read with *out and *unknown untouched. A member that is present but null is not missing: it goes
// to readValue and fails.
template <class Json>
bool paramsFromAnyJson(const core::KindDecl& kind, const Json& params, core::Params* out, Json* unknown, std::string* error)
{
    if (!params.is_object())
        return fail(error, "\"params\" must be an object");
    core::Params read = core::defaultParams(kind);
    for (size_t i = 0; i < kind.params.size(); ++i)
    {
        const auto it = params.find(kind.params[i].name);
        if (it != params.end() && !readValue(kind.params[i], *it, &read.values[i], error))
            return false;
    }
    // Reached only when every declared value was accepted. The result replaces *unknown, and is an
    // empty object when no member is left over.
    if (unknown)
    {
        Json rest = Json::object();
        for (auto it = params.begin(); it != params.end(); ++it)
            if (!kind.param(it.key().c_str()))
                rest[it.key()] = it.value();
        *unknown = std::move(rest);
    }
    if (out)
        *out = std::move(read);
    return true;
}
} // namespace

int64_t intMin(const core::ParamDecl& d)
{
    // Written as a negation so that a NaN end takes this branch too. Converting a double outside
    // int64 is undefined, and 9.2e18 lies just below 2^63, so ends near or past the limit are
    // replaced, not cast.
    if (!(d.min > -9.2e18))
        return std::numeric_limits<int64_t>::min();
    // Rounds up, so that no integer below the declared end gets in: 0.2 gives 1, -1.5 gives -1.
    return d.min >= 9.2e18 ? std::numeric_limits<int64_t>::max() : (int64_t)std::ceil(d.min);
}

int64_t intMax(const core::ParamDecl& d)
{
    if (!(d.max < 9.2e18))
        return std::numeric_limits<int64_t>::max();
    // Rounds down, the mirror of intMin: 9.7 gives 9, -1.5 gives -2.
    return d.max <= -9.2e18 ? std::numeric_limits<int64_t>::min() : (int64_t)std::floor(d.max);
}

bool paramsFromJson(const core::KindDecl& kind, const json& params, core::Params* out, json* unknown,
                    std::string* error)
{
    return paramsFromAnyJson(kind, params, out, unknown, error);
}

bool paramsFromJson(const core::KindDecl& kind, const ordered_json& params, core::Params* out, ordered_json* unknown,
                    std::string* error)
{
    return paramsFromAnyJson(kind, params, out, unknown, error);
}

json paramsToJson(const core::Params& params, const json& unknown)
{
    json o = json::object();
    // Copied first, so that a declared parameter of the same name overwrites the kept member.
    if (unknown.is_object())
        for (auto it = unknown.begin(); it != unknown.end(); ++it)
            o[it.key()] = it.value();
    if (!params.kind)
        return o;
    for (size_t i = 0; i < params.kind->params.size() && i < params.values.size(); ++i)
        o[params.kind->params[i].name] = valueJson<json>(params.kind->params[i], params.values[i]);
    return o;
}

void writeParams(const core::Params& params, ordered_json& into)
{
    if (!into.is_object())
        into = ordered_json::object();
    if (!params.kind)
        return;
    // By name, as members of paramsToJson's object are: a member the object lacks goes on its end
    // in the same order whichever way it was made.
    const std::vector<core::ParamDecl>& decls = params.kind->params;
    const size_t n = std::min(decls.size(), params.values.size());
    // Up to 16 indices are sorted on the stack; a larger kind uses the vector, which must live as
    // long as byName points into it.
    size_t order[16];
    std::vector<size_t> more;
    size_t* byName = order;
    if (n > 16)
    {
        more.resize(n);
        byName = more.data();
    }
    for (size_t i = 0; i < n; ++i)
        byName[i] = i;
    // Byte order by name, the order in which nlohmann::json's map keeps its members. Indices are
    // sorted, not declarations, so that each declaration stays paired with its value.
    std::sort(byName, byName + n, [&](size_t a, size_t b) { return std::strcmp(decls[a].name, decls[b].name) < 0; });
    for (size_t k = 0; k < n; ++k)
    {
        const size_t i = byName[k];
        // operator[] replaces a member where it stands and appends a new one: {"b": 1} given a, b
        // and c ends in the order b, a, c.
        into[decls[i].name] = valueJson<ordered_json>(decls[i], params.values[i]);
    }
}

} // namespace nodes
