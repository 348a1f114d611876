/*
 * Answers requests from the UI web context by mapping the URL path to a file in the UI directory
 * and sending it with a MIME type chosen by extension. A path that resolves outside the directory
 * gets the same failure as a missing file. Separately, it holds an icon table that is replaced and
 * copied whole under one mutex.
 */
#include "browser/ui_scheme.h"

#include <climits>
#include <cstdlib>
#include <mutex>

#include "browser/platform.h"
#include "core/files.h"
#include "engine/engine.h"

namespace zelto {
namespace {

std::mutex icons_mutex;
// Returns a reference to the shared map, so the caller must hold icons_mutex for as long as it
// uses it.
std::map<std::string, std::string>& Icons() {
  static std::map<std::string, std::string> icons;
  return icons;
}

std::string MimeTypeOf(const std::string& path) {
  static const std::map<std::string, std::string> kTypes = {
      {".html", "text/html"}, {".js", "text/javascript"}, {".css", "text/css"},       {".json", "application/json"},
      {".svg", "image/svg+xml"}, {".png", "image/png"}, {".woff2", "font/woff2"}, {".jpg", "image/jpeg"}};
  const auto dot = path.rfind('.');
  if (dot == std::string::npos) return "application/octet-stream";
  // The lookup is case-sensitive and keeps the dot: "a.js" finds ".js", while "a.JS" falls back to
  // the octet-stream type.
  auto it = kTypes.find(path.substr(dot));
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

// The real path of `relative` below `root`, or empty when it leaves the root
// or does not exist.
std::string ResolveUnder(const std::string& root, const std::string& relative) {
  char root_real[PATH_MAX];
  char file_real[PATH_MAX];
  if (!realpath(root.c_str(), root_real)) return {};
  const std::string candidate = std::string(root_real) + "/" + relative;
  if (!realpath(candidate.c_str(), file_real)) return {};
  // The closing slash keeps a sibling out: with root "/x/ui", the file "/x/ui-old/a" does not
  // match "/x/ui/".
  const std::string prefix = std::string(root_real) + "/";
  const std::string file = file_real;
  return file.rfind(prefix, 0) == 0 ? file : std::string();
}

}  // namespace

void RegisterUiSchemeHandler() {
  engine::SetSchemeHandler(engine::WebContextKind::kUi, [](engine::SchemeRequest request) {
    GUri* uri = g_uri_parse(request.uri().c_str(), G_URI_FLAGS_NONE, nullptr);
    // GLib has already percent-decoded this path, so "%2e%2e" reaches ResolveUnder as "..".
    std::string path = uri ? g_uri_get_path(uri) : "";
    if (uri) g_uri_unref(uri);
    while (!path.empty() && path.front() == '/') path.erase(path.begin());
    if (path.empty()) return request.Fail("not found");
    const std::string file = ResolveUnder(platform::UiResourcesDir().string(), path);
    auto body = file.empty() ? std::nullopt : core::ReadFile(file);
    if (!body) return request.Fail("not found");
    request.Respond(200, MimeTypeOf(file), std::move(*body), {{"Cache-Control", "no-store"}});
  });
}

void SetExtensionIcons(const std::map<std::string, std::string>& icons) {
  std::lock_guard lock(icons_mutex);
  Icons() = icons;
}

std::map<std::string, std::string> ExtensionIconsForTesting() {
  std::lock_guard lock(icons_mutex);
  return Icons();
}

}  // namespace zelto
