// The one client of every tab browser: it listens to each tab's web view and
// reports what happens to the content delegate, the browser controller. The
// controller clears the delegate before it goes; from then on the client
// reports nothing.
#pragma once

#include <webkit/webkit.h>

#include <atomic>
#include <map>
#include <memory>
#include <vector>

#include "browser/content_delegate.h"
#include "engine/gobject_ptr.h"

namespace zelto {

class ContentClient {
 public:
  explicit ContentClient(ContentDelegate* delegate) : delegate_(delegate) {}
  ~ContentClient();
  ContentClient(const ContentClient&) = delete;
  ContentClient& operator=(const ContentClient&) = delete;

  // Starts listening to a tab's view and reports it created.
  void Attach(WebKitWebView* view);

  ContentDelegate* delegate() const { return delegate_.load(); }
  void set_delegate(ContentDelegate* delegate) { delegate_.store(delegate); }

 private:
  static void OnClose(WebKitWebView* view, gpointer data);
  static void OnUriChanged(GObject* object, GParamSpec* spec, gpointer data);
  static void OnTitleChanged(GObject* object, GParamSpec* spec, gpointer data);
  static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data);

  std::atomic<ContentDelegate*> delegate_;
  std::map<WebKitWebView*, std::vector<engine::SignalConnection>> connections_;
};

}  // namespace zelto
