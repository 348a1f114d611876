// The source views kept for reloads, on their own: the newest few by their
// address, and a view kept again counts as new.
#include "browser/controller/page_sources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace zelto {
namespace {

// Feeds a sequence of pages to the store of source views and, after each step, looks up six
// addresses to see which are still held. This host answers with empty values because keeping and
// looking up need nothing from a browser. The steps share one store, so their order is part of the
// test.
class NoHost : public PageSourceHost {
 public:
  bool IsTabView(WebKitWebView*) override { return false; }
  std::filesystem::path ScratchDir() override { return {}; }
  std::string FolderOfTab(const std::string&) override { return ""; }
  void OpenTab(const std::string&, const std::string&, const std::string&, const std::string&) override {}
};

TEST(PageSourcesTest, KeepsTheNewestViewsAndAViewKeptAgainIsNew) {
  PageSources sources(std::make_unique<NoHost>());
  struct Step {
    const char* keep;
    const char* html;
    // The addresses kept afterwards, and the text of the one kept now.
    std::vector<std::string> kept;
  };
  // The store holds four. Keeping a/ again makes b/ the oldest, so e/ pushes out b/ and f/ pushes
  // out c/, while a/ survives both. The kept lists are sorted by address, not by age.
  const Step steps[] = {
      {"view-source:https://a/", "a1", {"https://a/"}},
      {"view-source:https://b/", "b", {"https://a/", "https://b/"}},
      {"view-source:https://c/", "c", {"https://a/", "https://b/", "https://c/"}},
      {"view-source:https://a/", "a2", {"https://a/", "https://b/", "https://c/"}},
      {"view-source:https://d/", "d", {"https://a/", "https://b/", "https://c/", "https://d/"}},
      {"view-source:https://e/", "e", {"https://a/", "https://c/", "https://d/", "https://e/"}},
      {"view-source:https://f/", "f", {"https://a/", "https://d/", "https://e/", "https://f/"}},
  };
  const std::vector<std::string> all = {"https://a/", "https://b/", "https://c/",
                                        "https://d/", "https://e/", "https://f/"};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.keep);
    sources.KeepPageSource(step.keep, step.html);
    // A missing entry is a null pointer, so this has to stop the test before the dereference
    // below.
    ASSERT_NE(sources.KeptPageSource(step.keep), nullptr);
    EXPECT_EQ(*sources.KeptPageSource(step.keep), step.html);
    // These lookups must not count as use. If they renewed an entry, a/ would be the oldest when
    // e/ arrives and would go instead of b/.
    for (const std::string& page : all) {
      const bool expected = std::find(step.kept.begin(), step.kept.end(), page) != step.kept.end();
      EXPECT_EQ(sources.KeptPageSource("view-source:" + page) != nullptr, expected) << page;
    }
  }
}

}  // namespace
}  // namespace zelto
