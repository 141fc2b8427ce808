// Kind.h: a node kind declared once: identifier, label, menu category, pins, typed parameters and
// the pure function that turns input images and parameter values into output images. From the
// declaration alone the application derives the node's widgets, its graph-file parameters and
// their checks, undo snapshots and change signatures.
//
// [SECTION] Parameters   ParamDecl (what a parameter is), ParamValue, Params (the values of one node)
// [SECTION] Evaluation   EvalContext, EvalResult, EvaluateFn
// [SECTION] Kinds        PinDecl, KindDecl
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "core/Image.h"

namespace core
{

//-----------------------------------------------------------------------------
// [SECTION] Parameters
//-----------------------------------------------------------------------------

enum class ParamType
{
    Int,     // JSON integer
    Float,   // JSON number
    Bool,    // JSON true / false
    Choice,  // JSON string, one of ParamDecl::choices
    Color,   // JSON array of 3 (RGB) or 4 (RGBA) integers 0-255
    Points,  // JSON array of [x, y] number pairs (curves)
    Text,    // JSON string (a file path, when ParamDecl::isPath)
};

struct Color
{
    int r = 0, g = 0, b = 0, a = 255;
    bool operator==(const Color& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
    bool operator!=(const Color& o) const { return !(*this == o); }
};

struct Point
{
    double x = 0, y = 0;
    bool operator==(const Point& o) const { return x == o.x && y == o.y; }
};

// One value per parameter type, in ParamType's order: int64_t (Int), double (Float), bool,
// std::string (Choice and Text), Color, std::vector<Point>.
using ParamValue = std::variant<int64_t, double, bool, std::string, Color, std::vector<Point>>;

struct ParamDecl
{
    const char* name = "";   // written to graph files: "in-black", "sigma"
    const char* label = "";  // the widget's label: "In black", "Sigma"
    ParamType type = ParamType::Int;
    double min = 0;          // Int and Float: the accepted range, inclusive (files out of it are refused,
    double max = 0;          // widgets clamp to it)
    double step = 1;         // Int and Float: one drag step (Shift while dragging: a tenth of it)
    const char* unit = "";   // shown after the value: "px", "%", "°", "EV"
    std::vector<std::string> choices;  // Choice: the options as written to files
    int colorChannels = 3;   // Color: 3 (RGB) or 4 (RGBA)
    bool isPath = false;     // Text: a file path (stored relative to the graph file's folder)
    // A length in pixels of the full-size image ("px"): on a reduced preview the kernel is told
    // the scale (EvalContext::scale) and scales it itself.
    bool inPixels = false;
    ParamValue defaultValue = int64_t(0);

    // The usual declarations, one line each.
    static ParamDecl Int(const char* name, const char* label, int64_t lo, int64_t hi, int64_t def, const char* unit = "");
    static ParamDecl Float(const char* name, const char* label, double lo, double hi, double def, double step,
                           const char* unit = "");
    static ParamDecl Bool(const char* name, const char* label, bool def);
    static ParamDecl Choice(const char* name, const char* label, std::vector<std::string> choices, const char* def);
    static ParamDecl Rgb(const char* name, const char* label, Color def);
    static ParamDecl Rgba(const char* name, const char* label, Color def);
    static ParamDecl Points(const char* name, const char* label, std::vector<Point> def);
    static ParamDecl Path(const char* name, const char* label);
};

struct KindDecl;
struct ChannelLuts;

// The values of one node's parameters, in the order of its kind's declaration. Read by name in
// kernels (a name the kind does not declare is a programming error and asserts).
struct Params
{
    const KindDecl* kind = nullptr;
    std::vector<ParamValue> values;

    int64_t integer(const char* name) const;
    double number(const char* name) const;  // a Float (or an Int, converted)
    bool flag(const char* name) const;
    const std::string& text(const char* name) const;  // Choice or Text
    Color color(const char* name) const;
    const std::vector<Point>& points(const char* name) const;

    // Changes whenever any value does (for caches and change signatures).
    uint64_t hash() const;
    bool operator==(const Params& o) const { return kind == o.kind && values == o.values; }
};

// Every parameter at its declared default.
Params defaultParams(const KindDecl& kind);

//-----------------------------------------------------------------------------
// [SECTION] Evaluation
//-----------------------------------------------------------------------------

struct EvalContext
{
    // The resolution asked for, relative to the full-size source: 1 for full size, below 1 when a
    // preview is computed from a reduced copy. Kernels with lengths in pixels scale them by it.
    double scale = 1.0;
    // Set by the engine when the result is no longer wanted; kernels look at it between row
    // blocks and return early (the result is then dropped, whatever it holds).
    const std::atomic<bool>* cancel = nullptr;
    // Optional: fraction done, 0 to 1, written by kernels that take long.
    std::atomic<float>* progress = nullptr;

    bool cancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }
    void report(float done) const
    {
        if (progress)
            progress->store(done, std::memory_order_relaxed);
    }
};

// outputs has one entry per declared output when error is empty; a kind that cannot produce a
// result leaves outputs empty and says why in error (one line, shown in the node's body).
struct EvalResult
{
    std::vector<ImagePtr> outputs;
    std::string error;
};

// Pure: no Dear ImGui, no GL, no globals; safe on any thread. inputs has one entry per declared
// input, null where nothing is connected (or the upstream node has no result).
using EvaluateFn = EvalResult (*)(const std::vector<ImagePtr>& inputs, const Params& params, const EvalContext& ctx);

// For a kind whose result is its one input with R, G and B each through a table of 256 entries
// and alpha copied: the tables for these values, or false with the reason evaluate would give.
using TablesFn = bool (*)(const Params& params, ChannelLuts* luts, std::string* error);

//-----------------------------------------------------------------------------
// [SECTION] Kinds
//-----------------------------------------------------------------------------

struct PinDecl
{
    const char* name = "";
    bool optional = false;  // an input the kind works without (Blend's "Mask")
};

struct KindDecl
{
    const char* id = "";        // stable, written to graph files: "levels", "gaussian-blur"
    const char* label = "";     // menus and the node's title: "Levels", "Gaussian Blur"
    const char* category = "";  // the menu it is listed in: "Color", "Filter", "Transform", "Composite", "Generate"
    std::vector<PinDecl> inputs;
    std::vector<PinDecl> outputs;
    std::vector<ParamDecl> params;
    EvaluateFn evaluate = nullptr;
    // Rough work per output pixel, 1 being a table lookup: the engine multiplies it by the pixel
    // count to decide whether a result is computed in the frame or in the background.
    double costPerPixel = 1.0;
    // Set for per-sample table kinds (evaluate is then the same as applying these tables): the
    // engine runs a chain of them as one pass with their tables composed.
    TablesFn tables = nullptr;

    // The declaration of the parameter with this name, or null.
    const ParamDecl* param(const char* name) const;
    int paramIndex(const char* name) const;  // -1 when absent
};

} // namespace core
