// Parameters in the graph file, derived from declarations: for a kind with one parameter of every
// type, and for every declared kind of the program (so each kind is covered as it is added).
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "core/Kinds.h"
#include "nodes/ParamsJson.h"
#include "param_values.h"

using nlohmann::json;

namespace
{
// The initialiser lambda runs once, on the first call, and the static keeps the declaration alive,
// so the returned reference stays valid for every test.
const core::KindDecl& everyType()
{
    static const core::KindDecl kind = [] {
        core::KindDecl k;
        k.id = "every-type";
        k.label = "Every Type";
        // Bounds and defaults are picked to reveal mistakes: "value" spans the whole int range, so
        // a value outside it does not fit an int at all, and the channels of "color" all differ,
        // so a swapped pair cannot pass the round trip.
        k.params = {
            core::ParamDecl::Int("level", "Level", 0, 255, 128),
            core::ParamDecl::Int("value", "Value", INT_MIN, INT_MAX, 0),
            core::ParamDecl::Float("sigma", "Sigma", 0, 100, 2.0, 0.1, "px"),
            core::ParamDecl::Bool("flip", "Flip", false),
            core::ParamDecl::Choice("filter", "Filter", {"area", "nearest", "lanczos"}, "area"),
            core::ParamDecl::Rgb("neutral", "Neutral", core::Color{128, 128, 128, 255}),
            core::ParamDecl::Rgba("color", "Color", core::Color{1, 2, 3, 4}),
            core::ParamDecl::Points("master", "Master", {{0, 0}, {255, 255}}),
            core::ParamDecl::Path("path", "File"),
        };
        return k;
    }();
    return kind;
}

// Reads parameters that must be refused. The output is emptied first, so anything stored before
// the refusal is noticed. The error must hold the name in quotes, which keeps a short name from
// matching inside another word, and must fit on one line.
void expectRefusedNaming(const core::KindDecl& kind, const json& params, const std::string& name)
{
    core::Params out = core::defaultParams(kind);
    out.values.clear();
    std::string error;
    EXPECT_FALSE(nodes::paramsFromJson(kind, params, &out, nullptr, &error)) << kind.id << ": " << params.dump();
    EXPECT_NE(error.find("\"" + name + "\""), std::string::npos) << kind.id << ": " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_TRUE(out.values.empty()) << "a refused read changed the output";
}

// What every declared kind must do, whatever its parameters.
void checkKind(const core::KindDecl& kind)
{
    // Adds the kind's id to each failure below. The fatal assertions leave only this function, so
    // the caller still goes on to the next kind.
    SCOPED_TRACE(kind.id);
    const core::Params defaults = core::defaultParams(kind);
    const json saved = nodes::paramsToJson(defaults);
    ASSERT_TRUE(saved.is_object());
    // Parameters are written even when they hold their default. Two declarations sharing a name
    // would fall together into one JSON member and make this count come up short.
    EXPECT_EQ(saved.size(), kind.params.size());

    // Defaults round-trip, through the text of a file too.
    core::Params read;
    std::string error;
    // Going through dump and parse, rather than passing the object on, also catches values that
    // change when turned into text, such as a float losing digits.
    ASSERT_TRUE(nodes::paramsFromJson(kind, json::parse(saved.dump()), &read, nullptr, &error)) << error;
    EXPECT_EQ(read, defaults);
    // Equal parameters must hash alike, or the hash could not stand for the values.
    EXPECT_EQ(read.hash(), defaults.hash());

    // Nothing given: every parameter at its default; one missing: that one at its default.
    ASSERT_TRUE(nodes::paramsFromJson(kind, json::object(), &read, nullptr, &error)) << error;
    EXPECT_EQ(read, defaults);
    // Each round spoils a fresh copy of the saved defaults in one member only, so the name in the
    // error can be pinned to that member. A declaration for which outOfRange returns nothing just
    // skips the inner loop.
    for (const core::ParamDecl& d : kind.params)
    {
        json partial = saved;
        partial.erase(d.name);
        ASSERT_TRUE(nodes::paramsFromJson(kind, partial, &read, nullptr, &error)) << d.name << ": " << error;
        EXPECT_EQ(read, defaults) << d.name;

        json wrong = saved;
        wrong[d.name] = support::wrongType(d);
        expectRefusedNaming(kind, wrong, d.name);
        for (const json& bad : support::outOfRange(d))
        {
            json outside = saved;
            outside[d.name] = bad;
            expectRefusedNaming(kind, outside, d.name);
        }
    }

    // Members the kind does not declare are kept and written back; declared ones win.
    json extended = saved;
    // A string inside an array checks that an undeclared member is carried over whole, whatever
    // its shape.
    extended["from-a-newer-version"] = json::array({1, "two"});
    json unknown;
    // Undeclared members are handed back through the fourth argument, which the other reads here
    // leave null. They are not part of the Params, so a caller has to keep them and pass them to
    // paramsToJson, or they are missing from the written file.
    ASSERT_TRUE(nodes::paramsFromJson(kind, extended, &read, &unknown, &error)) << error;
    EXPECT_EQ(unknown, json({{"from-a-newer-version", json::array({1, "two"})}}));
    EXPECT_EQ(nodes::paramsToJson(read, unknown), extended);

    // Here the whole value has the wrong type, so no parameter can be blamed and the error names
    // "params" instead.
    expectRefusedNaming(kind, json::array(), "params");
}
} // namespace

// The made-up kind comes first and covers each type whether or not a real kind uses it. The loop
// then picks up new kinds from allKinds without a change here.
TEST(ParamsJson, EveryDeclaredKindRoundTripsDefaultsAndRefusesBadValuesByName)
{
    checkKind(everyType());
    for (const core::KindDecl* kind : core::allKinds())
        checkKind(*kind);
}

TEST(ParamsJson, ValuesOfEachTypeAreReadAndWrittenInTheirFileForm)
{
    const core::KindDecl& kind = everyType();
    // The values sit on edges where they can: 255 is the top of "level" and -2147483648 is
    // INT_MIN. The 127.5 shows that points keep fractions, and the path holds a character outside
    // ASCII.
    const json given = json::parse(R"({
        "level": 255, "value": -2147483648, "sigma": 0.5, "flip": true, "filter": "lanczos",
        "neutral": [10, 20, 30], "color": [5, 6, 7], "master": [[0, 10], [127.5, 100], [255, 240]],
        "path": "/tmp/ü.png" })");
    core::Params p;
    std::string error;
    ASSERT_TRUE(nodes::paramsFromJson(kind, given, &p, nullptr, &error)) << error;
    EXPECT_EQ(p.integer("level"), 255);
    EXPECT_EQ(p.integer("value"), INT_MIN);
    // Exact comparison works because 0.5 has an exact binary form.
    EXPECT_EQ(p.number("sigma"), 0.5);
    EXPECT_TRUE(p.flag("flip"));
    EXPECT_EQ(p.text("filter"), "lanczos");
    EXPECT_EQ(p.color("neutral"), (core::Color{10, 20, 30, 255}));
    EXPECT_EQ(p.color("color"), (core::Color{5, 6, 7, 255}));  // RGBA given as RGB: opaque
    ASSERT_EQ(p.points("master").size(), 3u);
    EXPECT_EQ(p.points("master")[1], (core::Point{127.5, 100}));
    EXPECT_EQ(p.text("path"), "/tmp/ü.png");

    // The text read and the text written differ in one member only: "color" came with three
    // numbers and is written with its alpha, 255. "neutral" also has alpha 255 in memory but stays
    // at three numbers, as its type is RGB.
    json written = given;
    written["color"] = json::array({5, 6, 7, 255});
    EXPECT_EQ(nodes::paramsToJson(p), written);
    // An integer given for a float is a float from then on.
    ASSERT_TRUE(nodes::paramsFromJson(kind, json({{"sigma", 3}}), &p, nullptr, &error)) << error;
    EXPECT_EQ(p.number("sigma"), 3.0);
    // The type needs its own check because nlohmann's json treats 3 and 3.0 as equal, so comparing
    // values would not notice an integer.
    EXPECT_TRUE(nodes::paramsToJson(p)["sigma"].is_number_float());
}

// A record's parameters are written in place: the members it was read with keep their order,
// the kind's missing ones follow by name, and the values are those paramsToJson gives.
TEST(ParamsJson, ValuesWrittenIntoARecordKeepItsOrderAndAppendTheRestByName)
{
    const core::KindDecl& kind = everyType();
    core::Params p = core::defaultParams(kind);
    // Values are stored in the order of the declarations, which is why paramIndex can address
    // them. 7.5 differs from the default 2.0 and from the 2 in a record below, so a value left
    // unwritten shows up.
    p.values[size_t(kind.paramIndex("sigma"))] = 7.5;
    const json values = nodes::paramsToJson(p);
    // A plain json object keeps its keys sorted, so this walk gives the names in alphabetical
    // order: color, filter, flip, level and so on up to value.
    std::vector<std::string> byName;
    for (auto it = values.begin(); it != values.end(); ++it)
        byName.push_back(it.key());
    // Each record is paired with the keys it already has, in order. "null" stands for a record
    // without parameters and must turn into an object.
    const struct
    {
        const char* record;
        std::vector<std::string> first;  // the members that come before the appended ones
    } cases[] = {
        {"{}", {}},
        {"null", {}},
        {R"({"zeta": 1, "sigma": 2, "alpha": [true]})", {"zeta", "sigma", "alpha"}},
        {R"({"path": "x", "level": 3, "later": {}})", {"path", "level", "later"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.record);
        // ordered_json keeps members in the order they were read. The plain json type would sort
        // them and hide what is tested here.
        nlohmann::ordered_json into = nlohmann::ordered_json::parse(c.record);
        const nlohmann::ordered_json before = into;
        nodes::writeParams(p, into);
        ASSERT_TRUE(into.is_object());
        // For the zeta, sigma, alpha record this gives those three, then color, filter, flip,
        // level, master, neutral, path and value; sigma is already there and must not appear
        // twice.
        std::vector<std::string> expected = c.first;
        for (const std::string& name : byName)
            if (std::find(expected.begin(), expected.end(), name) == expected.end())
                expected.push_back(name);
        std::vector<std::string> got;
        for (auto it = into.begin(); it != into.end(); ++it)
        {
            got.push_back(it.key());
            // Declared members must carry the new value even where the record had another one. The
            // conversion to json is there because the two sides are of different JSON types.
            if (values.contains(it.key()))
                EXPECT_EQ(json(it.value()), values[it.key()]) << it.key();
            else
                EXPECT_EQ(it.value(), before[it.key()]) << it.key();  // not the kind's: left alone
        }
        EXPECT_EQ(got, expected);
    }
}

TEST(ParamsJson, RefusalsSayWhatIsWrong)
{
    const struct
    {
        const char* params;
        // Only the beginning of the expected message, as the comparison below cuts the real one to
        // this length. Entries that stop at "out of range" therefore accept the bounds that
        // follow.
        const char* error;
    } cases[] = {
        {R"({"level": "40"})", "parameter \"level\" must be an integer"},
        {R"({"level": 40.5})", "parameter \"level\" must be an integer"},
        {R"({"level": 256})", "parameter \"level\" is out of range (0 to 255)"},
        {R"({"value": 2147483648})", "parameter \"value\" is out of range (-2147483648 to 2147483647)"},
        {R"({"value": -2147483649})", "parameter \"value\" is out of range (-2147483648 to 2147483647)"},
        // Beyond every integer type, and beyond double: refused, never a throw or an abort.
        {R"({"value": 18446744073709551615})", "parameter \"value\" is out of range"},
        {R"({"value": 123456789012345678901234567890})", "parameter \"value\" is out of range"},
        {R"({"value": 1e300})", "parameter \"value\" is out of range"},
        {R"({"sigma": 100.01})", "parameter \"sigma\" is out of range (0 to 100)"},
        {R"({"sigma": null})", "parameter \"sigma\" must be a number"},
        {R"({"flip": 0})", "parameter \"flip\" must be true or false"},
        {R"({"filter": "Area"})", "parameter \"filter\" must be one of \"area\", \"nearest\", \"lanczos\""},
        {R"({"neutral": [1, 2, 3, 4]})", "parameter \"neutral\" must be an array of 3 integers 0 to 255"},
        {R"({"color": [1, 2, 3.5]})", "parameter \"color\" must be an array of 3 or 4 integers 0 to 255"},
        {R"({"color": [1, 2, 3, 4, 5]})", "parameter \"color\" must be an array of 3 or 4 integers 0 to 255"},
        {R"({"master": [[0, 0]]})", "parameter \"master\" needs at least 2 points"},
        {R"({"master": [[0, 0], [0, 9]]})", "parameter \"master\": point 2: x must be larger than the previous point's"},
        {R"({"master": [[10, 0], [5, 9]]})", "parameter \"master\": point 2: x must be larger than the previous point's"},
        {R"({"master": [[0, 0], [255, 256]]})", "parameter \"master\": point 2 is out of range (0 to 255)"},
        {R"({"master": [[0, 0], [255]]})", "parameter \"master\": point 2 must be an [x, y] pair of numbers"},
        {R"({"master": {"x": 0}})", "parameter \"master\" must be an array of [x, y] pairs"},
        {R"({"path": 5})", "parameter \"path\" must be a string"},
        {R"({"path": "a\u0000b.png"})", "parameter \"path\" holds a NUL character"},
        {R"("level")", "\"params\" must be an object"},
    };
    for (const auto& c : cases)
    {
        const json params = json::parse(c.params);
        core::Params p;
        std::string error;
        // Starts as true so that a call that throws, and never assigns it, fails the check below
        // as well.
        bool ok = true;
        EXPECT_NO_THROW(ok = nodes::paramsFromJson(everyType(), params, &p, nullptr, &error)) << c.params;
        EXPECT_FALSE(ok) << c.params;
        EXPECT_EQ(error.substr(0, std::string(c.error).size()), c.error) << c.params;
    }
}
