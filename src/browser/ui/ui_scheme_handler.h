// The UI origin "tarvok://ui/": the UI directory's files, the localisation
// bootstrap script, the icons of installed extensions and the backdrop
// pictures shown behind sheets. It is served only in the UI pages' web
// context, and there only to views the browser made for its UI pages, so web
// content cannot load from it.
#pragma once

#include <webkit/webkit.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "browser/ui/resource_util.h"

namespace zelto {

// Answers requests of the UI origin. It has no state of its own: the icon
// table and the backdrop queue are process-wide.
class UiSchemeHandlerFactory {
 public:
  // The answer for one URL, or nothing (the page then sees a failed load).
  std::optional<resource::Response> Create(const std::string& url) const;
};

std::shared_ptr<UiSchemeHandlerFactory> CreateUiSchemeHandlerFactory();

// Makes `factory` answer the UI context's requests, refusing every request
// whose view is not marked as a UI view.
void RegisterUiSchemeHandler(std::shared_ptr<UiSchemeHandlerFactory> factory);

// Marks a view as one of the browser's UI pages; only such views are served.
void MarkUiView(WebKitWebView* view);
bool IsUiView(WebKitWebView* view);

// Replaces the whole table of extension icons (extension id to icon file).
void SetExtensionIcons(std::map<std::string, std::string> icons);

// Keeps a backdrop picture under `key`; only the 16 newest are kept.
void SetBackdropImage(std::string key, std::string picture);

// How many backdrop pictures are kept at most.
inline constexpr size_t kMaxBackdrops = 16;

}  // namespace zelto
