/*
 * Checks the table of search engines, the choice of a query template from an engine id and a
 * custom template, and the encoding that puts a query into the template. Table order matters
 * beyond display, because an unknown id or an unusable custom template falls back to entry 0. One
 * test compares the encoder with Python, so it needs python3 on the machine that runs it.
 */
#include "core/search_engines.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/codec.h"
#include "support/test_support.h"

namespace zelto::core {
namespace {

TEST(SearchEngines, SixEnginesInDisplayOrderWithHttpsQueryTemplates) {
  const auto& engines = SearchEngines();
  std::vector<std::string> ids;
  for (const SearchEngine& engine : engines) {
    ids.push_back(engine.id);
    std::string url_template = engine.url_template;
    SCOPED_TRACE(url_template);
    EXPECT_TRUE(url_template.starts_with("https://"));
    // The placeholder belongs in the query part. A template without a question mark fails here,
    // since find then returns npos and no position is greater.
    EXPECT_GT(url_template.find("%s"), url_template.find('?'));
    EXPECT_NE(std::string(engine.name), "");
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"bing", "baidu", "google", "sogou", "so360", "duckduckgo"}));
  // Both calls give the same object, so callers may hold on to a reference instead of copying the
  // table.
  EXPECT_EQ(&SearchEngines(), &engines);
  EXPECT_EQ(std::string(engines[4].name), "360 Search");
}

TEST(SearchTemplate, CustomNeedsPlaceholderAndUnknownIdsFallBackToFirstEngine) {
  const std::string bing = SearchEngines()[0].url_template;
  const std::string google = SearchEngines()[2].url_template;
  // Ids are matched by exact case, so "Google" falls back to bing. The custom template is used
  // only when the id is "custom"; with "google" or an empty id it is ignored even if it is valid.
  struct Case {
    const char* engine;
    const char* custom;
    std::string expected;
  } cases[] = {
      {"google", "", google},
      {"google", "https://mine.test/?q=%s", google},
      {"custom", "https://mine.test/?q=%s", "https://mine.test/?q=%s"},
      {"custom", "https://mine.test/?q=", bing},
      {"custom", "", bing},
      {"Google", "", bing},
      {"", "https://mine.test/?q=%s", bing},
      {"yahoo", "", bing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.engine) + " / " + c.custom);
    EXPECT_EQ(SearchTemplate(c.engine, c.custom), c.expected);
  }
}

TEST(UrlEncodeComponent, FormEncodesEveryByteOutsideTheUnreservedSet) {
  // A blank becomes a plus, which is why a literal plus has to become %2B. Other bytes are escaped
  // one by one, so the two bytes of an accented letter give two escapes. The explicit length 3
  // keeps the zero byte, at which a plain literal would end.
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {"a b&c", "a+b%26c"},
      {"\xC3\xA9", "%C3%A9"},
      {"~-._", "~-._"},
      {"+&=/?#%", "%2B%26%3D%2F%3F%23%25"},
      {std::string("\0\x7f\xff", 3), "%00%7F%FF"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(UrlEncodeComponent(c.text), c.expected);
  }
}

// The encoding must be what web search engines expect from a form, which is
// what Python's quote_plus with nothing marked safe produces.
TEST(UrlEncodeComponent, AgreesWithPythonQuotePlus) {
  std::string every_byte;
  for (int i = 0; i < 256; ++i) every_byte += static_cast<char>(i);
  const std::vector<std::string> samples = {
      "hello world",
      "C++ & \"quotes\" <tags> 100% /path?x=1#frag",
      "caf\xC3\xA9 na\xC3\xAFve \xE4\xB8\xAD\xE6\x96\x87\xE6\x90\x9C\xE7\xB4\xA2 \xD0\xBF\xD0\xBE\xD0\xB8\xD1\x81\xD0\xBA",
      "\xF0\x9F\x98\x80 emoji, \xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4",
      "tab\there\r\nnewline ~tilde_under.dot-dash",
      every_byte,
  };
  std::string command =
      "python3 -c 'import sys, urllib.parse\n"
      "for a in sys.argv[1:]: print(urllib.parse.quote_plus(bytes.fromhex(a), safe=\"\"))'";
  // Samples travel as hex, so that quotes, line breaks and the zero byte reach Python intact; a
  // command argument cannot hold a zero byte at all.
  for (const std::string& sample : samples) command += " " + HexEncode(sample);
  int exit_code = -1;
  std::istringstream output(testing::RunCommand(command, &exit_code));
  ASSERT_EQ(exit_code, 0);
  for (const std::string& sample : samples) {
    SCOPED_TRACE(sample);
    std::string expected;
    // Python prints one line per argument in the order given, and encoded text has no line break
    // in it, so line n belongs to sample n.
    ASSERT_TRUE(std::getline(output, expected));
    EXPECT_EQ(UrlEncodeComponent(sample), expected);
  }
}

TEST(SearchTemplateUrl, FillsFirstPlaceholderOrAppends) {
  EXPECT_EQ(SearchTemplateUrl("https://s.test/?q=%s&again=%s", "a b"), "https://s.test/?q=a+b&again=%s");
  EXPECT_EQ(SearchTemplateUrl("https://s.test/?q=", "x/y"), "https://s.test/?q=x%2Fy");
  // The query is encoded exactly as given, blanks at the ends included.
  EXPECT_EQ(SearchTemplateUrl("https://s.test/%s/", " a "), "https://s.test/+a+/");
  // A "%s" inside the query is not a second placeholder.
  EXPECT_EQ(SearchTemplateUrl("https://s.test/?q=%s", "%s"), "https://s.test/?q=%25s");
}

}  // namespace
}  // namespace zelto::core
