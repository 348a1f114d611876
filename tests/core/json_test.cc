/*
 * Pins how JSON text is parsed and how members are read from the result. A getter returns a member
 * whose type fits and otherwise the fallback its caller passed, so wrong types and missing keys
 * need no separate check. The parser reports bad text through a discarded value, and the getters
 * accept that value like any other non-object.
 */
#include "core/json.h"

#include <gtest/gtest.h>

namespace zelto::json {
namespace {

// "almost" and "big" are 2^32 - 1 and 2^32 + 1, one on each side of the 32-bit wrap.
const Value kDoc = Parse(R"({
  "str": "text", "null": null, "int": 7, "neg": -3, "float": 3.9, "negfloat": -3.9,
  "big": 4294967297, "almost": 4294967295, "u64max": 18446744073709551615,
  "t": true, "one": 1, "strtrue": "true", "strnum": "12",
  "arr": [1, 2], "obj": {"a": 1}
})");

TEST(JsonAccess, StrTakesOnlyStrings) {
  EXPECT_EQ(Str(kDoc, "str", "d"), "text");
  for (const char* key : {"null", "int", "arr", "obj", "missing"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(Str(kDoc, key, "d"), "d");
  }
}

// 4294967297 is 2^32 + 1, so its low 32 bits are 1; 4294967295 has all 32 bits set and reads as
// -1. Fractions are cut toward zero, so -3.9 gives -3 and not -4.
TEST(JsonAccess, IntTruncatesAndWrapsToLow32Bits) {
  struct Case {
    const char* key;
    int32_t expected;
  } cases[] = {
      {"int", 7},     {"neg", -3},   {"float", 3},     {"negfloat", -3}, {"big", 1},
      {"almost", -1}, {"t", 99},     {"strnum", 99},   {"null", 99},     {"arr", 99},
      {"missing", 99},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(Int(kDoc, c.key, 99), c.expected);
  }
}

// 9007199254740993 is 2^53 + 1, which a double cannot hold; a detour through double would give a
// neighbouring number.
TEST(JsonAccess, Int64TakesIntegersExactlyAndClampsTheRest) {
  const Value doc = Parse(R"({"exact": 9007199254740993, "neg": -9007199254740993, "u64max": 18446744073709551615,
    "float": -3.9, "huge": 1e300, "tiny": -1e300, "text": "12", "flag": true})");
  struct Case {
    const char* key;
    int64_t expected;
  } cases[] = {
      {"exact", 9007199254740993},
      {"neg", -9007199254740993},
      {"u64max", std::numeric_limits<int64_t>::max()},
      {"float", -3},
      {"huge", std::numeric_limits<int64_t>::max()},
      {"tiny", std::numeric_limits<int64_t>::min()},
      {"text", 7},
      {"flag", 7},
      {"missing", 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(Int64(doc, c.key, 7), c.expected);
  }
}

TEST(JsonAccess, BoolRefusesNumbersAndStrings) {
  EXPECT_TRUE(Bool(kDoc, "t", false));
  EXPECT_FALSE(Bool(kDoc, "one", false));
  EXPECT_FALSE(Bool(kDoc, "strtrue", false));
  EXPECT_TRUE(Bool(kDoc, "missing", true));
}

TEST(JsonAccess, NumReadsUnsignedAsUnsigned) {
  // The nearest double to 2^64 - 1 is 2^64. Read as a signed integer, the same bits would be -1.
  EXPECT_DOUBLE_EQ(Num(kDoc, "u64max", 0), 18446744073709551616.0);
  EXPECT_DOUBLE_EQ(Num(kDoc, "neg", 0), -3.0);
  EXPECT_DOUBLE_EQ(Num(kDoc, "float", 0), 3.9);
  EXPECT_DOUBLE_EQ(Num(kDoc, "str", 5.5), 5.5);
}

TEST(JsonAccess, ArrAndObjFallBackToSharedEmptyValues) {
  EXPECT_EQ(Arr(kDoc, "arr").size(), 2u);
  // The getters return references, so the fallback has to outlive the call. Comparing addresses
  // shows that it is the shared empty value and not a temporary.
  EXPECT_EQ(&Arr(kDoc, "obj"), &EmptyArray());
  EXPECT_EQ(&Obj(kDoc, "arr"), &EmptyObject());
  EXPECT_EQ(Obj(kDoc, "obj").size(), 1u);
  int iterations = 0;
  for (const auto& item : Arr(kDoc, "obj")) {
    (void)item;
    ++iterations;
  }
  EXPECT_EQ(iterations, 0);
  // The pointer points into the document itself.
  EXPECT_EQ(Get(kDoc, "arr"), &kDoc.at("arr"));
  // A member holding null is still present, so Get finds it even though Str and Int answer with
  // their fallback for it.
  EXPECT_NE(Get(kDoc, "null"), nullptr);
}

TEST(JsonAccess, NonObjectsHaveNoMembers) {
  // The key "0" must not be taken as an index into the array [1,2].
  const Value values[] = {Parse("[1,2]"), Value(nullptr), Parse("not json"), Value("s"), Value(3)};
  for (const auto& value : values) {
    SCOPED_TRACE(value.dump());
    EXPECT_EQ(Get(value, "0"), nullptr);
    EXPECT_EQ(Str(value, "0", "d"), "d");
    EXPECT_EQ(Int(value, "0", 4), 4);
    EXPECT_TRUE(Arr(value, "0").empty());
  }
}

TEST(JsonParse, RefusesWhatIsNotExactlyOneDocument) {
  const char* bad[] = {"", "   \n", "{} x", "[1,2,]", "{\"a\":1,}", "{} // c", "/* c */ {}",
                       "{\"a\": 1 /* c */}", "\xEF\xBB{}", "nul"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(Parse(text).is_discarded());
  }
}

TEST(JsonParse, AcceptsByteOrderMarkAndSurroundingWhiteSpace) {
  Value value = Parse("\xEF\xBB\xBF{}");
  ASSERT_TRUE(value.is_object());
  EXPECT_TRUE(value.empty());
  EXPECT_EQ(Parse(" \n[1] \t").size(), 1u);
  EXPECT_EQ(Parse("\"\xE4\xB8\xAD\"").get<std::string>(), "\xE4\xB8\xAD");
}

// Deeper documents would overflow a stack when copied, so they are refused
// before any value of them exists; brackets in strings are only text.
TEST(JsonParse, RefusesNestingDeeperThanTheLimit) {
  // The opening "{\"a\":[" adds two levels per repetition, which is why those cases repeat it only
  // about half as often.
  const auto nested = [](size_t depth, const std::string& open, const std::string& close) {
    std::string text;
    for (size_t i = 0; i < depth; ++i) text += open;
    text += "1";
    for (size_t i = 0; i < depth; ++i) text += close;
    return text;
  };
  struct Case {
    std::string text;
    bool parses;
  };
  // In the case with the escaped quote the string goes on after it; a depth count that took that
  // quote as the end would see 100000 open braces.
  const Case cases[] = {
      {nested(kMaxDepth, "[", "]"), true},
      {nested(kMaxDepth + 1, "[", "]"), false},
      {nested(kMaxDepth / 2, "{\"a\":[", "]}"), true},
      {nested(kMaxDepth / 2 + 1, "{\"a\":[", "]}"), false},
      {nested(1000000, "[", "]"), false},
      {"[\"" + std::string(100000, '[') + "\"]", true},
      {"[\"\\\"" + std::string(100000, '{') + "\"]", true},
      // Closing more than was opened never buys depth back.
      {"]]]]" + nested(kMaxDepth + 1, "[", "]"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(!Parse(c.text).is_discarded(), c.parses);
  }
  const Value deepest = Parse(nested(kMaxDepth, "[", "]"));
  const Value copy = deepest;
  EXPECT_EQ(copy, deepest);
}

}  // namespace
}  // namespace zelto::json
