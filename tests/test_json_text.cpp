// The one JSON reader of the program: what it refuses and where it says so, what it keeps
// (numbers as a DOM types them, member order, repeated names), and that the graph reader on top
// of it takes repeated members as the DOM does.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/GraphFile.h"
#include "app/JsonText.h"

using app::JsonTree;

namespace
{
// One row of the refusal table. The loop in the test below gives the text to both entry points,
// JsonTree::read and app::parseJsonText, and the error of the first must contain the message.
struct JsonRefusal
{
    const char* what;
    // A std::string, not a char pointer, because two rows hold a NUL byte and pass their length
    // explicitly: the two braces, the NUL and "garbage" make 10 bytes.
    std::string text;
    const char* message;   // part of the error, with its place where it has one
    // False only leaves the comparison with nlohmann out for that row; it does not claim that
    // nlohmann accepts the text.
    bool domRefuses;       // nlohmann's own parser refuses it too
};
} // namespace

TEST(JsonText, RefusesWhatJsonDoesNotAllowAndSaysWhere)
{
    // Columns start at 1, count bytes and point at the byte where reading fails. In "encoded
    // surrogate" the bytes ED A0 80 begin at column 3, but ED can start a valid sequence, so A0 at
    // column 4 is the one reported; the cut sequence E2 82 fails at the closing quote, column 5. A
    // text that ends too early is reported one past its last byte.
    const std::vector<JsonRefusal> cases = {
        {"empty", "", "invalid JSON at line 1, column 1: the text ends", true},
        {"white space only", " \n ", "line 2, column 2", true},
        {"bad literal", "{\n  \"a\": tru }", "line 2, column 11", true},
        {"unquoted name", "{\n  \"format\": 1,\n  oops\n}", "line 3, column 3", true},
        {"missing colon", "{\"a\" 1}", "line 1, column 6: unexpected '1'", true},
        {"trailing comma", "[1, 2,]", "line 1, column 7", true},
        {"unclosed array", "[1, 2", "line 1, column 6: the text ends", true},
        {"unclosed string", "[\"abc", "the text ends inside a string", true},
        {"second value", "{} {}", "line 1, column 4: unexpected '{' after the JSON value", true},
        // The DOM parser takes a NUL byte for the end of the text.
        {"NUL after the value", std::string("{}\0garbage", 10), "line 1, column 3: a NUL byte", false},
        {"NUL in a string", std::string("[\"a\0b\"]", 7), "line 1, column 4: a NUL byte", true},
        {"raw tab in a string", "[\"a\tb\"]", "U+0009", true},
        {"bad escape", "[\"a\\qb\"]", "line 1, column 5: a backslash followed by 'q'", true},
        {"escaped line break", "[\"a\\\nb\"]", "line 1, column 5: a backslash followed by byte 0x0A", true},
        {"short \\u escape", "[\"\\u12\"]", "four hexadecimal digits", true},
        {"lone low surrogate", "[\"\\udc00\"]", "low surrogate", true},
        {"high surrogate alone", "[\"\\ud800x\"]", "must be followed by a low one", true},
        {"high surrogate and no low", "[\"\\ud800\\u0041\"]", "must be followed by a low one", true},
        {"byte 0xFF", "[\"\xff\"]", "line 1, column 3: text in a string that is not valid UTF-8", true},
        {"overlong slash", "[\"\xc0\xaf\"]", "not valid UTF-8", true},
        {"encoded surrogate", "[\"\xed\xa0\x80\"]", "line 1, column 4: text in a string that is not valid UTF-8", true},
        {"above U+10FFFF", "[\"\xf4\x90\x80\x80\"]", "not valid UTF-8", true},
        {"cut sequence", "[\"\xe2\x82\"]", "line 1, column 5", true},
        {"byte outside a string", "[\xc3\xa9]", "byte 0xC3", true},
        {"leading zero", "[01]", "line 1, column 3", true},
        {"lone minus", "[-]", "line 1, column 3", true},
        {"point without digits", "[1.]", "decimal point", true},
        {"exponent without digits", "[1e+]", "exponent", true},
        {"plus sign", "[+1]", "line 1, column 2", true},
        {"comment", "{} // note", "line 1, column 4", true},
        {"beyond a double", "{\n  \"size\": 1e400 }", "line 2, column 11: the number 1e400 is outside the range of a double", false},
        {"below minus a double", "[-1e400]", "the number -1e400 is outside", false},
        {"long whole number", "[" + std::string(400, '9') + "]", "the number 999999999999999999999... is outside", false},
        {"too deep", std::string(129, '[') + std::string(129, ']'), "the JSON is nested more than 128 levels deep", false},
    };
    for (const JsonRefusal& c : cases)
    {
        JsonTree tree;
        std::string error;
        // EXPECT rather than ASSERT, so one failing row does not hide the rows after it; c.what
        // names the row in the output.
        EXPECT_FALSE(tree.read(c.text, 128, &error)) << c.what;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
        // The message must stay on one line even when the offending byte is itself a line break,
        // which is why that row expects "byte 0x0A" and not the raw character.
        EXPECT_EQ(error.find('\n'), std::string::npos) << c.what << ": " << error;
        // A refused text leaves no partial tree behind: the root is kNone even when values before
        // the error were well formed, as in "[1, 2,]".
        EXPECT_EQ(tree.root(), JsonTree::kNone) << c.what;
        if (c.domRefuses)
        {
            EXPECT_FALSE(nlohmann::json::accept(c.text)) << c.what;
        }
        // A marker value: parseJsonText must not write to its output when it fails, so a caller
        // keeps what it had.
        nlohmann::json dom = "untouched";
        EXPECT_FALSE(app::parseJsonText(c.text, 128, &dom, &error)) << c.what;
        EXPECT_EQ(dom, "untouched") << c.what;
    }
    JsonTree tree;
    // The depth limit is inclusive: 128 nested arrays are read, while the "too deep" row with 129
    // is refused.
    EXPECT_TRUE(tree.read(std::string(128, '[') + std::string(128, ']'), 128, nullptr));
}

TEST(JsonText, ValuesComeOutAsTheDomParserGivesThem)
{
    // The numbers sit on the edges of the types: 18446744073709551615 is the largest unsigned
    // 64-bit value and -9223372036854775808 the smallest signed one, so the number one beyond each
    // can only be kept as a double. 1e-400 underflows and is accepted, unlike 1e400 in the refusal
    // table.
    const std::vector<std::string> texts = {
        "\xef\xbb\xbf{ \"a\": 1 }",  // a byte order mark
        R"({"n": [0, -0, 7, -7, 18446744073709551615, 18446744073709551616, -9223372036854775808,
                  -9223372036854775809, 1.5, -2.5e-3, 1E2, 1e-400, 123456789012345678901234567890]})",
        R"({"s": ["plain", "\"\\\/\b\f\n\r\t", "\u00e9\u4e2d\ud83d\ude00", "a\u0000b", "déjà 中文 😀"],
            "t": true, "f": false, "z": null, "e": {}, "ea": []})",
        R"([[[{"deep": [1, {"x": [2, 3]}]}]], "\u007f"])",
        " \t\r\n\"just a string\"\n ",
    };
    for (const std::string& text : texts)
    {
        JsonTree tree;
        std::string error;
        ASSERT_TRUE(tree.read(text, 128, &error)) << text << ": " << error;
        const nlohmann::json expected = nlohmann::json::parse(text);
        const nlohmann::json got = tree.json(tree.root());
        // This comparison alone would let 1 pass for 1.0, since nlohmann compares numbers across
        // types.
        EXPECT_EQ(got, expected) << text;
        // The same types, not merely equal values: a file's "version" must stay a whole number.
        EXPECT_EQ(got.dump(), expected.dump()) << text;
        // nlohmann::json sorts the members of an object by name, so only the ordered form can show
        // that the tree keeps the order of the text.
        EXPECT_EQ(tree.orderedJson(tree.root()).dump(), nlohmann::ordered_json::parse(text).dump()) << text;
    }
    JsonTree tree;
    ASSERT_TRUE(tree.read(R"([18446744073709551615, -1, 2.0, 3])", 128, nullptr));
    const JsonTree::Ref a = tree.first(tree.root()), b = tree.next(tree.root(), a);
    // Whole numbers are Unsigned when not negative and Integer when negative; 2.0 is a Float
    // because it is written with a point, although its value is whole.
    EXPECT_EQ(tree.type(a), JsonTree::Type::Unsigned);
    EXPECT_EQ(tree.asUnsigned(a), UINT64_MAX);
    EXPECT_EQ(tree.type(b), JsonTree::Type::Integer);
    EXPECT_EQ(tree.asInteger(b), -1);
    EXPECT_EQ(tree.type(tree.at(tree.root(), 2)), JsonTree::Type::Float);
    // The array has four elements, so index 4 is one past the end and gives kNone.
    EXPECT_EQ(tree.at(tree.root(), 4), JsonTree::kNone);
}

// A name given twice keeps its first place and takes its last value, in small objects and in
// large ones (which are indexed), and the members left out stay out.
TEST(JsonText, RepeatedNamesKeepTheFirstPlaceAndTheLastValue)
{
    std::string large = "{";
    for (int i = 0; i < 40; ++i)
        large += "\"m" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
    // m3 must keep its fourth place with the value "again", and m39 its last place with [1]; the
    // object still has 40 members.
    large += "\"m3\": \"again\", \"m39\": [1] }";
    for (const std::string& text : {std::string(R"({"b": 1, "a": 2, "b": 3, "c": {"x": 1, "x": 2}})"), large})
    {
        JsonTree tree;
        ASSERT_TRUE(tree.read(text, 128, nullptr));
        EXPECT_EQ(tree.orderedJson(tree.root()).dump(), nlohmann::ordered_json::parse(text).dump()) << text;
        EXPECT_EQ(tree.json(tree.root()), nlohmann::json::parse(text)) << text;
    }
    JsonTree tree;
    ASSERT_TRUE(tree.read(R"({"id": 1, "keep": true, "id": 2, "more": null})", 128, nullptr));
    EXPECT_EQ(tree.asUnsigned(tree.find(tree.root(), "id")), 2u);
    EXPECT_EQ(tree.find(tree.root(), "absent"), JsonTree::kNone);
    // Naming "id" leaves out both of its occurrences, and "more" stays because a null member is
    // still a member.
    EXPECT_EQ(tree.orderedJson(tree.root(), {"id"}).dump(), R"({"keep":true,"more":null})");
}

// The graph reader takes the records from the tree: repeated members read as a DOM reads them
// (the last value counts), unknown ones stay in their first place, escaped names are decoded.
TEST(JsonText, GraphRecordsTakeRepeatedMembersAsTheDomDoes)
{
    const std::string repeated = R"({ "format": "varn-node-graph", "version": 1, "nodes": "none yet",
      "nodes": [ { "id": 1, "kind": "contrast", "note": "first", "pos": [5, 5], "params": { "value": 1 },
                   "pos": [10, 20], "params": { "value": 40, "value": 41 }, "note": "kept here" },
                 { "id": 2, "kind": "unknown-\u006bind", "pos": [0, 0], "params": {} } ],
      "links": [ { "from": [1, "Image Out"], "to": [2, "In"], "to": [2, "Sou\u0072ce"], "w": 1 } ], "x": 1, "x": 2 })";
    // The same graph with each repetition already settled by hand; both texts must give equal
    // graphs.
    const std::string plain = R"({ "format": "varn-node-graph", "version": 1,
      "nodes": [ { "id": 1, "kind": "contrast", "note": "kept here", "pos": [10, 20], "params": { "value": 41 } },
                 { "id": 2, "kind": "unknown-kind", "pos": [0, 0], "params": {} } ],
      "links": [ { "from": [1, "Image Out"], "to": [2, "Source"], "w": 1 } ], "x": 2 })";
    app::graphfile::Graph a, b;
    std::string error;
    ASSERT_TRUE(app::graphfile::parse(repeated, "", &a, &error)) << error;
    ASSERT_TRUE(app::graphfile::parse(plain, "", &b, &error)) << error;
    EXPECT_TRUE(a.sameContent(b));
    ASSERT_EQ(a.nodes.size(), 2u);
    EXPECT_EQ(a.nodes[0].pos.x, 10.0f);
    // The later "params" replaces the earlier one whole, and inside it 41 replaces 40.
    EXPECT_EQ(a.nodes[0].params.dump(), R"({"value":41})");
    EXPECT_EQ(a.nodes[0].extra.dump(), R"({"note":"kept here"})");
    // The record of node 2 names no pins, so its one input comes from the link that ends there.
    // The overridden "In" must not leave a second pin behind.
    ASSERT_EQ(a.nodes[1].ins.size(), 1u);
    EXPECT_EQ(a.nodes[1].ins[0], "Source");
    std::string textA, textB;
    ASSERT_TRUE(app::graphfile::write(a, "", &textA, &error)) << error;
    ASSERT_TRUE(app::graphfile::write(b, "", &textB, &error)) << error;
    // Comparing the written texts also catches a difference in member order.
    EXPECT_EQ(textA, textB);
}
