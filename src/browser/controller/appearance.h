// The browser's light or dark look: the colour scheme the contexts give
// their pages, the backgrounds behind the views, and forced dark mode for
// web pages. While the browser is dark, web pages get the dark
// colour-scheme preference and light pages are darkened, unless the user
// exempted their site or a probe after each load finds the page dark by
// itself. The choices live in the workspace's settings; the class keeps no
// state of its own and reaches the tabs, the window and the contexts through
// the controller's public operations.
#pragma once

#include <cstdint>
#include <string>

namespace zelto {

class BrowserController;
struct TabRuntime;

class Appearance {
 public:
  explicit Appearance(BrowserController& controller);
  Appearance(const Appearance&) = delete;
  Appearance& operator=(const Appearance&) = delete;

  // Whether the browser is dark now: "dark", or "system" while the desktop
  // prefers dark.
  bool DarkAppearance() const;
  // The colour shown behind a page at `url` until it paints.
  uint32_t PageBackground(const std::string& url) const;
  // The colour scheme of every context and the backgrounds of the window and
  // of every tab view, after the appearance setting changed.
  void ApplyAppearance();

  // Forced dark mode of web pages, for one tab or all of them.
  void ApplyWebDark(const TabRuntime& runtime);
  void ApplyWebDarkAll();
  // Asks the tab's page after its load whether it is dark by itself; the
  // answer counts only for the load it was asked about.
  void ProbeNativeDark(const std::string& tab_id);
  // The active tab's site is exempted from forced dark, or no longer.
  void ToggleWebDarkForActiveSite();
  void RemoveWebDarkException(const std::string& host);
  // The desktop switched between light and dark.
  void OnSystemAppearanceChanged();
  // Forced dark as the toolbar shows it for a page: "na" (not a web page, or
  // forced dark is off or the browser light), "site-off" or "on".
  std::string WebDarkStateFor(const std::string& url) const;

 private:
  BrowserController& controller_;
};

}  // namespace zelto
