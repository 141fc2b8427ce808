/*
 * Builds parameter declarations, looks them up by name, and gives typed access to the values held
 * for one kind. A Params keeps its values in the same order as its kind's declarations, so a name
 * is resolved to an index there and that index picks the value. Each typed getter goes through
 * this lookup and aborts on an unknown name or a wrong type. The hash covers the kind and its
 * values, and defaultParams produces a matching set to start from.
 */
#include "core/Kind.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace core
{

ParamDecl ParamDecl::Int(const char* name, const char* label, int64_t lo, int64_t hi, int64_t def, const char* unit)
{
    ParamDecl p;
    p.name = name;
    p.label = label;
    p.type = ParamType::Int;
    p.min = double(lo);
    p.max = double(hi);
    p.step = 1;
    p.unit = unit;
    // Compared by content, so unit must be a valid string, never null.
    p.inPixels = std::strcmp(unit, "px") == 0;
    p.defaultValue = def;
    return p;
}

ParamDecl ParamDecl::Float(const char* name, const char* label, double lo, double hi, double def, double step,
                           const char* unit)
{
    ParamDecl p;
    p.name = name;
    p.label = label;
    p.type = ParamType::Float;
    p.min = lo;
    p.max = hi;
    p.step = step;
    p.unit = unit;
    p.inPixels = std::strcmp(unit, "px") == 0;
    p.defaultValue = def;
    return p;
}

ParamDecl ParamDecl::Bool(const char* name, const char* label, bool def)
{
    ParamDecl p;
    p.name = name;
    p.label = label;
    p.type = ParamType::Bool;
    p.defaultValue = def;
    return p;
}

ParamDecl ParamDecl::Choice(const char* name, const char* label, std::vector<std::string> choices, const char* def)
{
    ParamDecl p;
    p.name = name;
    p.label = label;
    p.type = ParamType::Choice;
    p.choices = std::move(choices);
    // The explicit std::string matters: a bare const char* can convert to bool when assigned to a
    // variant.
    p.defaultValue = std::string(def);
    return p;
}

ParamDecl ParamDecl::Rgb(const char* name, const char* label, Color def)
{
    ParamDecl p;
    p.name = name;
    p.label = label;
    p.type = ParamType::Color;
    p.colorChannels = 3;
    // An RGB colour has no alpha to choose, so its default is made opaque whatever the caller
    // passed.
    def.a = 255;
    p.defaultValue = def;
    return p;
}

ParamDecl ParamDecl::Rgba(const char* name, const char* label, Color def)
{
    ParamDecl p = Rgb(name, label, def);
    p.colorChannels = 4;
    // Rgb() made its own copy of the default opaque, so the caller's alpha is put back here.
    p.defaultValue = def;
    return p;
}

ParamDecl ParamDecl::Points(const char* name, const char* label, std::vector<Point> def)
{
    ParamDecl p;
    p.name = name;
    p.label = label;
    p.type = ParamType::Points;
    p.min = 0;
    p.max = 255;
    p.defaultValue = std::move(def);
    return p;
}

ParamDecl ParamDecl::Path(const char* name, const char* label)
{
    ParamDecl p;
    p.name = name;
    p.label = label;
    p.type = ParamType::Text;
    p.isPath = true;
    p.defaultValue = std::string();
    return p;
}

const ParamDecl* KindDecl::param(const char* name) const
{
    const int i = paramIndex(name);
    return i < 0 ? nullptr : &params[size_t(i)];
}

// Linear search by content; the first match wins, and -1 means no such parameter.
int KindDecl::paramIndex(const char* name) const
{
    for (size_t i = 0; i < params.size(); ++i)
        if (std::strcmp(params[i].name, name) == 0)
            return int(i);
    return -1;
}

namespace
{
// A kernel asking for a parameter its kind does not declare, or of another type, is a
// programming error: stop at once with both names, in every build.
[[noreturn]] void badParam(const Params& p, const char* name, const char* want)
{
    std::fprintf(stderr, "kind \"%s\": no %s parameter \"%s\"\n", p.kind ? p.kind->id : "?", want, name);
    std::abort();
}

// Finds a value by its declaration's index. The size check also catches a Params with fewer values
// than its kind declares, and a null kind counts as not found.
const ParamValue& valueOf(const Params& p, const char* name, const char* want)
{
    const int i = p.kind ? p.kind->paramIndex(name) : -1;
    if (i < 0 || size_t(i) >= p.values.size())
        badParam(p, name, want);
    return p.values[size_t(i)];
}

template <class T>
const T& get(const Params& p, const char* name, const char* want)
{
    const ParamValue& v = valueOf(p, name, want);
    if (const T* t = std::get_if<T>(&v))
        return *t;
    // Reached when the name exists but holds another type; badParam never returns, so no return
    // value is needed.
    badParam(p, name, want);
}

uint64_t fnvMix(uint64_t h, uint64_t v)
{
    // FNV-1a over the 8 bytes of v.
    for (int i = 0; i < 8; ++i)
    {
        // Bytes are taken by shifting, lowest first, so the result does not depend on the
        // machine's byte order.
        h ^= (v >> (i * 8)) & 0xff;
        h *= 1099511628211ull;
    }
    return h;
}

uint64_t bitsOf(double d)
{
    uint64_t u = 0;
    if (d == 0)
        d = 0;  // -0 and 0 are the same value
    std::memcpy(&u, &d, sizeof u);
    return u;
}
} // namespace

int64_t Params::integer(const char* name) const
{
    return get<int64_t>(*this, name, "int");
}

// Accepts both Float and Int parameters, widening an integer to double; integer() makes no such
// conversion the other way.
double Params::number(const char* name) const
{
    const ParamValue& v = valueOf(*this, name, "number");
    if (const double* d = std::get_if<double>(&v))
        return *d;
    if (const int64_t* i = std::get_if<int64_t>(&v))
        return double(*i);
    badParam(*this, name, "number");
}

bool Params::flag(const char* name) const
{
    return get<bool>(*this, name, "bool");
}

// The reference points into this Params' values, so it must not outlive them or a change to them.
const std::string& Params::text(const char* name) const
{
    return get<std::string>(*this, name, "text");
}

Color Params::color(const char* name) const
{
    return get<Color>(*this, name, "colour");
}

const std::vector<Point>& Params::points(const char* name) const
{
    return get<std::vector<Point>>(*this, name, "point list");
}

uint64_t Params::hash() const
{
    uint64_t h = 14695981039346656037ull;
    // The kind enters by address, so hashes are comparable only within one run of the program.
    h = fnvMix(h, uint64_t(reinterpret_cast<uintptr_t>(kind)));
    for (const ParamValue& v : values)
    {
        // Mixing in the type keeps equal bits apart: integer 1 and flag true would otherwise both
        // add just 1.
        h = fnvMix(h, v.index());
        if (const int64_t* i = std::get_if<int64_t>(&v))
            h = fnvMix(h, uint64_t(*i));
        else if (const double* d = std::get_if<double>(&v))
            h = fnvMix(h, bitsOf(*d));
        else if (const bool* b = std::get_if<bool>(&v))
            h = fnvMix(h, *b ? 1 : 0);
        else if (const std::string* s = std::get_if<std::string>(&v))
        {
            // The length goes first to mark where the text ends, so its characters cannot be
            // confused with the values that follow.
            h = fnvMix(h, s->size());
            for (unsigned char c : *s)
                h = fnvMix(h, c);
        }
        else if (const Color* c = std::get_if<Color>(&v))
            h = fnvMix(h, uint64_t(uint32_t(c->r) | uint32_t(c->g) << 8 | uint32_t(c->b) << 16) | uint64_t(uint32_t(c->a)) << 32);
        else if (const std::vector<Point>* pts = std::get_if<std::vector<Point>>(&v))
        {
            h = fnvMix(h, pts->size());
            for (const Point& pt : *pts)
                h = fnvMix(fnvMix(h, bitsOf(pt.x)), bitsOf(pt.y));
        }
    }
    return h;
}

// Copies the defaults in declaration order, as lookup by index requires. The result keeps a
// pointer to kind, which must outlive it.
Params defaultParams(const KindDecl& kind)
{
    Params p;
    p.kind = &kind;
    p.values.reserve(kind.params.size());
    for (const ParamDecl& d : kind.params)
        p.values.push_back(d.defaultValue);
    return p;
}

} // namespace core
