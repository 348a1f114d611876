/*
 * Checks the text helpers that read proxy links and settings: trimming, percent decoding, query
 * strings, host and port pairs, Base64 in either alphabet, lenient numbers, bandwidths and list
 * text. Each test calls a helper with literal input and compares the result, so the tests share no
 * state and can run in any order. Much of the input is malformed, since the rule for bad text
 * differs by helper: some return it untouched, some give zero or a fallback, and the host and port
 * parser returns false.
 */
#include "core/proxy_text.h"

#include <gtest/gtest.h>

namespace zelto::core::proxy_text {
namespace {

TEST(ProxyText, TrimLowerUnquote) {
  EXPECT_EQ(Trim(" \t\r\nab c\n "), "ab c");
  EXPECT_EQ(Trim("\v x \f"), "\v x \f");  // Only the four blanks count.
  // Lowercasing touches ASCII letters only; the UTF-8 bytes of the umlaut pass through unchanged.
  EXPECT_EQ(Lower("AbC-Ä"), "abc-Ä");
  EXPECT_EQ(Unquote("  \"a b\"  "), "a b");
  EXPECT_EQ(Unquote("' x '"), " x ");  // The inner text is not trimmed again.
  EXPECT_EQ(Unquote("\"a'"), "\"a'");
  EXPECT_EQ(Unquote("\""), "\"");
  EXPECT_EQ(Unquote("\"a\\\"\""), "a\\\"");  // No escapes.
}

TEST(ProxyText, UrlDecodeKeepsStrayPercent) {
  EXPECT_EQ(UrlDecode("a%20b+c%2B%e4%B8%ad"), "a b c+中");
  EXPECT_EQ(UrlDecode("100%"), "100%");
  // A percent sign without two hex digits after it is copied as it stands: zz is not hex, and %4
  // has only one digit.
  EXPECT_EQ(UrlDecode("%zz%4"), "%zz%4");
  // Unlike UrlDecode, this one leaves a plus alone, because a plus is a data character in Base64
  // and a blank in its place would corrupt the payload.
  EXPECT_EQ(PercentDecode("YWVz+LTI1Ng%3D%3D"), "YWVz+LTI1Ng==");
}

TEST(ProxyText, ParseQuery) {
  auto query = ParseQuery("Type=ws&&flag&path=%2Fa+b&TYPE=grpc&empty=");
  // Six pieces between the ampersands give four entries: the empty piece is skipped, and Type and
  // TYPE share one lowercase key.
  EXPECT_EQ(query.size(), 4u);
  EXPECT_EQ(query["type"], "grpc");  // The later of two keys that differ in case.
  // A key without an equals sign reads as 1, while "empty=" keeps an empty value.
  EXPECT_EQ(query["flag"], "1");
  EXPECT_EQ(query["path"], "/a b");
  EXPECT_EQ(query["empty"], "");
  EXPECT_TRUE(ParseQuery("").empty());
  // Keys are not percent-decoded.
  EXPECT_EQ(ParseQuery("a%62=1").count("a%62"), 1u);
}

TEST(ProxyText, ParseHostPort) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    int port;
  };
  // Without brackets the last colon splits host from port, so 2001:db8::1:8443 gives host
  // 2001:db8::1 and port 8443. Ports run from 1 to 65535, and the long row of nines checks that a
  // number too large for 64 bits is refused, not wrapped.
  const Case cases[] = {
      {"example.com:443", true, "example.com", 443},
      {" [2001:db8::1]:443 ", true, "2001:db8::1", 443},
      {"2001:db8::1:8443", true, "2001:db8::1", 8443},
      {"example.com:443/", true, "example.com", 443},
      {"example.com:65535", true, "example.com", 65535},
      {"[]:443", false, "", 0},
      {"[::1]", false, "", 0},
      {"[::1]x:443", false, "", 0},
      {"example.com", false, "", 0},
      {"example.com:", false, "", 0},
      {":443", false, "", 0},
      {"example.com:0", false, "", 0},
      {"example.com:65536", false, "", 0},
      {"example.com:-1", false, "", 0},
      {"example.com:abc", false, "", 0},
      {"example.com:99999999999999999999", false, "", 0},
      {"", false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Neither value can come from a successful case, so a failed parse that still wrote to its
    // outputs shows up below.
    std::string host = "unchanged";
    int32_t port = -7;
    EXPECT_EQ(ParseHostPort(c.text, host, port), c.ok);
    if (c.ok) {
      EXPECT_EQ(host, c.host);
      EXPECT_EQ(port, c.port);
    } else {
      EXPECT_EQ(host, "unchanged");
      EXPECT_EQ(port, -7);
    }
  }
}

TEST(ProxyText, FlexibleBase64Decode) {
  // "user:pa?s>" has '?' and '>' bytes that need '/' and '+' in standard Base64.
  EXPECT_EQ(FlexibleBase64Decode("dXNlcjpwYT9zPg==").value(), "user:pa?s>");
  EXPECT_EQ(FlexibleBase64Decode("dXNlcjpwYT9zPg").value(), "user:pa?s>");
  EXPECT_EQ(FlexibleBase64Decode("dXNl\r\ncjpw YT9z\tPg").value(), "user:pa?s>");
  // Index 63 is an underscore in the URL-safe alphabet and a slash in the standard one; three
  // question marks encode to a group that ends in it.
  EXPECT_EQ(FlexibleBase64Decode("Pz8_").value(), "???");
  EXPECT_EQ(FlexibleBase64Decode("Pz8/").value(), "???");
  EXPECT_EQ(FlexibleBase64Decode("Pj4-").value(), ">>>");
  EXPECT_EQ(FlexibleBase64Decode("Pj4+").value(), ">>>");
  // Input with nothing left after blanks and padding are dropped is a failure, not an empty
  // result.
  EXPECT_FALSE(FlexibleBase64Decode(" = \n").has_value());
  EXPECT_FALSE(FlexibleBase64Decode("").has_value());
  EXPECT_FALSE(FlexibleBase64Decode("abc$").has_value());
  EXPECT_FALSE(FlexibleBase64Decode("user@example.com:443").has_value());
}

TEST(ProxyText, ParseIntFlexible) {
  // "big" is 2 to the power 32 plus 443, so cutting it down to 32 bits would yield 443.
  json::Value value = json::Parse(
      R"({"i":443,"neg":-2,"s":"8443abc","none":"abc","f":1.5,"b":true,"n":null,"big":4294967739,
          "huge":"99999999999"})");
  EXPECT_EQ(ParseIntFlexible(value, "i", 7), 443);
  EXPECT_EQ(ParseIntFlexible(value, "neg", 7), -2);
  // A string is read by its leading digits; one that has none gives 0, not the fallback.
  EXPECT_EQ(ParseIntFlexible(value, "s", 7), 8443);
  EXPECT_EQ(ParseIntFlexible(value, "none", 7), 0);
  EXPECT_EQ(ParseIntFlexible(value, "f", 7), 7);
  EXPECT_EQ(ParseIntFlexible(value, "b", 7), 7);
  EXPECT_EQ(ParseIntFlexible(value, "n", 7), 7);
  EXPECT_EQ(ParseIntFlexible(value, "missing", 7), 7);
  EXPECT_EQ(ParseIntFlexible(json::Parse("[1]"), "i", 7), 7);
  // Beyond 32 bits: clamped, never wrapped into a plausible port.
  EXPECT_EQ(ParseIntFlexible(value, "big", 7), 2147483647);
  EXPECT_EQ(ParseIntFlexible(value, "huge", 7), 2147483647);
}

TEST(ProxyText, TruthyWords) {
  for (const char* yes : {"1", "true", "YES", " TLS ", "Tls"}) EXPECT_TRUE(Truthy(yes)) << yes;
  for (const char* no : {"on", "false", "0", "", "y", "truee"}) EXPECT_FALSE(Truthy(no)) << no;
}

TEST(ProxyText, ParseMbps) {
  struct Case {
    const char* text;
    int mbps;
  };
  // No unit means megabits, and units step by 1000. Results are cut to whole megabits, 2.7 to 2,
  // but a positive rate below one becomes 1, so 512 Kbps does not turn into 0. Rates too large for
  // the result are clamped to the largest 32-bit integer.
  const Case cases[] = {
      {"100 Mbps", 100}, {"1 Gbps", 1000}, {"512 Kbps", 1}, {"0", 0},          {"-5", 0},
      {"20", 20},        {"2.7", 2},       {"", 0},         {"fast", 0},       {"100 bps", 1},
      {"50000000 bps", 50}, {" 1.5g ", 1500}, {"1e12 gbps", 2147483647}, {"nan", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseMbps(c.text), c.mbps) << c.text;
}

TEST(ProxyText, NormalizeSsPluginAndFlowList) {
  EXPECT_EQ(NormalizeSsPlugin(" Simple-Obfs "), "obfs-local");
  EXPECT_EQ(NormalizeSsPlugin("obfs"), "obfs-local");
  EXPECT_EQ(NormalizeSsPlugin("obfs-local"), "obfs-local");
  EXPECT_EQ(NormalizeSsPlugin("V2RAY-PLUGIN"), "v2ray-plugin");
  EXPECT_EQ(NormalizeSsPlugin("kcptun"), "");

  // Blanks, both kinds of quotes and empty items are stripped before the rest is joined with
  // commas.
  EXPECT_EQ(FlowList(R"( [ "h2" , 'http/1.1', , "" ] )"), "h2,http/1.1");
  EXPECT_EQ(FlowList("h3"), "h3");
  EXPECT_EQ(FlowList("[]"), "");
  // A lone bracket is not a list, so it comes back as given.
  EXPECT_EQ(FlowList("["), "[");
}

}  // namespace
}  // namespace zelto::core::proxy_text
