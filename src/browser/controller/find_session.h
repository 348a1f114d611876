// Find in page, in the active tab: the engine highlights the matches and
// counts them, and the session keeps which of them is the current one,
// since the engine reports counts only. The find bar hears both through the
// host.
#pragma once

#include <webkit/webkit.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/json.h"

namespace zelto {

// What a find session needs of the rest of the browser.
class FindHost {
 public:
  virtual ~FindHost() = default;
  // The browser of the active tab, or null.
  virtual WebKitWebView* ActiveBrowser() = 0;
  // Tells the find bar {"count", "active", "final"}.
  virtual void ShowFindResult(const json::Value& result) = 0;
};

class FindSession {
 public:
  explicit FindSession(std::unique_ptr<FindHost> host);
  ~FindSession();
  FindSession(const FindSession&) = delete;
  FindSession& operator=(const FindSession&) = delete;

  // Searches the active tab for `text`, or steps to the next (or previous)
  // match of the same text when `find_next` asks so and there are matches.
  void FindInPage(const std::string& text, bool forward, bool find_next);
  void StopFind();
  // The engine's count for `browser`; `final_update` is false while it
  // still counts.
  void OnFindResult(WebKitWebView* browser, int32_t count, bool final_update);
  // Whether a search is under way.
  bool active() const { return !find_query_.empty(); }

 private:
  void Report(bool final_update);

  std::unique_ptr<FindHost> host_;
  std::string find_query_;
  // The match shown (from 1, 0 for none) and how many there are.
  int32_t find_active_ = 0;
  int32_t find_count_ = 0;
};

}  // namespace zelto
