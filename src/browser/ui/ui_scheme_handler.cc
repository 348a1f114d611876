/*
 * Turns the URL of a request into a response by trying a fixed order of sources: the generated
 * localisation script, the icon table, the backdrop queue and last the UI directory. The handler
 * given to the engine checks the view's mark first and asks the factory only when it is there, so
 * a view has to be marked before its first load. The setters and the lookups meet in one
 * process-wide store, and one mutex guards both of its tables.
 */
#include "browser/ui/ui_scheme_handler.h"

#include <deque>
#include <mutex>
#include <utility>

#include "browser/platform/localization.h"
#include "engine/engine.h"

namespace zelto {
namespace {

constexpr char kDefaultPage[] = "sidebar.html";
constexpr char kLocalizationPath[] = "shared/localization.js";
constexpr char kExtensionIconPrefix[] = "ext-icon/";
constexpr char kBackdropPrefix[] = "backdrop/";
constexpr char kUiViewMark[] = "zelto-ui-view";

// Made on first use and never destroyed, so a request answered while the
// process ends still finds them.
struct SharedResources {
  std::mutex lock;
  std::map<std::string, std::string> icons;
  // Pairs of key and picture bytes, oldest at the front.
  std::deque<std::pair<std::string, std::string>> backdrops;
};

SharedResources& Shared() {
  static SharedResources* const shared = new SharedResources();
  return *shared;
}

// The rest of `path` after `prefix` when the path is longer than the prefix.
std::optional<std::string> AfterPrefix(const std::string& path, std::string_view prefix) {
  // The bare prefix doesn't count as a match: "ext-icon/abc" gives "abc", while "ext-icon/" gives
  // nothing and goes on to the lookups after it.
  if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  return path.substr(prefix.size());
}

std::string LocalizationScript() {
  // With the `replace` handler, invalid UTF-8 in a text becomes a replacement character; the
  // default handler would throw instead.
  return "window.__ZELTO_LOCALIZATION__=" +
         l10n::Bootstrap().dump(-1, ' ', /*ensure_ascii=*/false, json::Value::error_handler_t::replace) + ";";
}

}  // namespace

std::optional<resource::Response> UiSchemeHandlerFactory::Create(const std::string& url) const {
  std::optional<std::string> parsed = resource::RelativeUrlPath(url);
  if (!parsed) return std::nullopt;
  std::string path = *parsed;
  if (path.empty()) path = kDefaultPage;

  if (path == kLocalizationPath) return resource::FromString(LocalizationScript(), "text/javascript");

  if (std::optional<std::string> id = AfterPrefix(path, kExtensionIconPrefix)) {
    std::string icon;
    {
      // The lock covers only the copying of the path, so the icon file is read without holding up
      // the setters.
      std::lock_guard<std::mutex> guard(Shared().lock);
      auto it = Shared().icons.find(*id);
      if (it != Shared().icons.end()) icon = it->second;
    }
    if (icon.empty()) return std::nullopt;
    return resource::FromFile(icon);
  }

  if (std::optional<std::string> key = AfterPrefix(path, kBackdropPrefix)) {
    // Held until the response is made, because `picture` refers into the queue and a setter could
    // drop that entry meanwhile.
    std::lock_guard<std::mutex> guard(Shared().lock);
    for (const auto& [stored_key, picture] : Shared().backdrops) {
      if (stored_key == *key) return resource::FromString(picture, "image/jpeg");
    }
    return std::nullopt;
  }

  return resource::FromUiFile(path);
}

std::shared_ptr<UiSchemeHandlerFactory> CreateUiSchemeHandlerFactory() {
  return std::make_shared<UiSchemeHandlerFactory>();
}

void RegisterUiSchemeHandler(std::shared_ptr<UiSchemeHandlerFactory> factory) {
  engine::SetSchemeHandler(engine::WebContextKind::kUi, [factory = std::move(factory)](engine::SchemeRequest request) {
    if (!IsUiView(request.web_view())) {
      request.Fail("not a UI page");
      return;
    }
    if (std::optional<resource::Response> response = factory->Create(request.uri())) {
      request.Respond(std::move(*response));
    } else {
      request.Fail("not found");
    }
  });
}

void MarkUiView(WebKitWebView* view) {
  // The value only has to be non-null, since a view without the mark yields null in `IsUiView`.
  if (view) g_object_set_data(G_OBJECT(view), kUiViewMark, GINT_TO_POINTER(1));
}

bool IsUiView(WebKitWebView* view) { return view && g_object_get_data(G_OBJECT(view), kUiViewMark); }

void SetExtensionIcons(std::map<std::string, std::string> icons) {
  std::lock_guard<std::mutex> guard(Shared().lock);
  Shared().icons = std::move(icons);
}

void SetBackdropImage(std::string key, std::string picture) {
  std::lock_guard<std::mutex> guard(Shared().lock);
  // Append first, then trim from the front: with 16 pictures stored, a new one makes 17 and the
  // oldest goes.
  Shared().backdrops.emplace_back(std::move(key), std::move(picture));
  while (Shared().backdrops.size() > kMaxBackdrops) Shared().backdrops.pop_front();
}

}  // namespace zelto
