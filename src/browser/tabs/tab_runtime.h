// The live side of one tab while the browser runs: its view in the main
// window, its browser (the same web view once the page runs) and the flags
// that exist only for this run. The controller keeps one per known tab, by
// tab id.
#pragma once

#include <webkit/webkit.h>

#include <string>

#include "engine/gobject_ptr.h"

namespace zelto {

struct TabRuntime {
  std::string id;
  engine::GObjectPtr<WebKitWebView> view;
  engine::GObjectPtr<WebKitWebView> browser;
  bool loading = false;
  bool can_go_back = false;
  bool can_go_forward = false;
  double progress = 1.0;
  bool closing = false;
  bool sleeping = false;
  bool waiting_for_profile = false;
  bool no_closed_record = false;
  std::string opener_tab_id;
  bool native_dark = false;
  bool committed = false;
  bool activate_on_commit = false;
  std::string status_text;
  // The committed page came over TLS with a certificate the engine found no
  // fault in.
  bool secure = false;
  // The address of the last failed load or of the crash notice: the page
  // that commits with it next is ours or the engine's, not the site's.
  std::string error_page_url;
  // The address whose history entry the page's title names; empty while the
  // view shows no page of a site.
  std::string visit_url;
  // The web process ended; the view shows the crash notice until a new
  // page commits.
  bool crashed = false;
};

}  // namespace zelto
