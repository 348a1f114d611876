// View Page Source. WebKitGTK has no source view, so the browser serves the
// "view-source" scheme to its tabs itself: a read-only page that shows the
// page's bytes as text, monospaced, with line numbers, long lines wrapped.
// The bytes are the ones the engine received for the page's main resource
// when the page's tab still has them; a source tab that has nothing at hand
// (after a restart, or opened by its address) asks the server once, through
// its own tab's session, so the request carries that login's cookies and
// follows its route.
#pragma once

#include <webkit/webkit.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "engine/scheme_request.h"

namespace zelto {

// What the source views need of the rest of the browser.
class PageSourceHost {
 public:
  virtual ~PageSourceHost() = default;
  // Whether `view` is one of the tabs' views.
  virtual bool IsTabView(WebKitWebView* view) = 0;
  // Where a source read from the server is written while it arrives.
  virtual std::filesystem::path ScratchDir() = 0;
  // The folder of the tab `tab_id`, or "".
  virtual std::string FolderOfTab(const std::string& tab_id) = 0;
  // A new foreground tab of `space_id` in `folder_id`, beside `opener_tab_id`.
  virtual void OpenTab(const std::string& space_id, const std::string& url, const std::string& opener_tab_id,
                       const std::string& folder_id) = 0;
};

class PageSources {
 public:
  // The source views kept for reloads without a request.
  static constexpr size_t kKeptSources = 4;

  explicit PageSources(std::unique_ptr<PageSourceHost> host);
  ~PageSources();
  PageSources(const PageSources&) = delete;
  PageSources& operator=(const PageSources&) = delete;

  // Serves the "view-source" scheme to the tabs, through the source views
  // that `current` names at the time of each request (none while the
  // browser shuts down).
  static void RegisterPageSourceScheme(std::function<PageSources*()> current);

  // Opens the source of `page_url`, shown in `browser` (which may be null),
  // in a new foreground tab of `space_id` beside `opener_tab_id`, in that
  // tab's folder. The bytes the engine received for the page are shown
  // when `browser` still has them; otherwise the new tab asks the server in
  // its own session.
  void ViewSourceOf(WebKitWebView* browser, const std::string& page_url, const std::string& space_id,
                    const std::string& opener_tab_id);
  // Answers a "view-source:" request of a tab.
  void ServePageSource(engine::SchemeRequest request);
  // Keeps the source view of `source_url` for its tab's reloads; only the
  // newest `kKeptSources` are kept.
  void KeepPageSource(const std::string& source_url, std::string html);
  // The kept source view of `source_url`, or null.
  const std::string* KeptPageSource(const std::string& source_url) const;

 private:
  std::unique_ptr<PageSourceHost> host_;
  // The source views made from pages' own bytes, newest last, by their
  // "view-source:" address, so that reloading one asks no server.
  std::deque<std::pair<std::string, std::string>> page_sources_;
  // What the answers that come later hold to find this object; it goes
  // with it, so that they then keep nothing.
  std::shared_ptr<PageSources*> self_;
};

}  // namespace zelto
