/*
 * Builds responses from bytes or files, with the same headers on each, and turns request addresses
 * into relative paths. A UI file passes two tests: IsSafeRelativePath judges the text of the path,
 * then FromUiFile follows links and compares the real location with the UI directory.
 * RelativeUrlPath feeds the first test by leaving a "%" in a path that was written with escapes.
 */
#include "browser/ui/resource_util.h"

#include <glib.h>

#include <climits>
#include <cstdlib>
#include <memory>

#include "browser/platform/platform.h"

namespace zelto::resource {
namespace {

struct MimeEntry {
  const char* extension;
  const char* mime_type;
};

constexpr MimeEntry kMimeTypes[] = {
    {"html", "text/html"}, {"js", "text/javascript"}, {"mjs", "text/javascript"},
    {"css", "text/css"},   {"svg", "image/svg+xml"},  {"png", "image/png"},
    {"json", "application/json"}, {"woff2", "font/woff2"},
};

// The canonical form of a path with every link followed; empty when it does
// not exist.
std::string RealPath(const std::string& path) {
  // Given no buffer, realpath allocates the result with malloc, hence the free.
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

bool IsSafePathByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '/' || c == '_';
}

}  // namespace

engine::HttpHeaders Headers() { return {{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}}; }

std::string MimeFor(const std::string& path) {
  // "app.min.js" gives "js"; a path with no dot gives an empty extension, which matches no table
  // entry.
  const size_t dot = path.rfind('.');
  const std::string extension = dot == std::string::npos ? std::string() : path.substr(dot + 1);
  for (const MimeEntry& entry : kMimeTypes) {
    if (extension == entry.extension) return entry.mime_type;
  }
  return engine::MimeTypeForExtension(extension);
}

bool IsSafeRelativePath(const std::string& path) {
  if (path.empty() || path.front() == '/' || path.find("..") != std::string::npos) return false;
  for (unsigned char c : path) {
    // A NUL byte fails here too, so c_str() in RealPath cannot cut the relative path short.
    if (!IsSafePathByte(c)) return false;
  }
  return true;
}

std::optional<Response> FromFile(const std::string& file_path) {
  std::optional<Response> response = engine::SchemeResponse::FromFile(file_path, MimeFor(file_path));
  if (response) response->headers = Headers();
  return response;
}

std::optional<Response> FromUiFile(const std::string& relative_path) {
  if (!IsSafeRelativePath(relative_path)) return std::nullopt;
  // The root is resolved as well: if it were reached through a link, the real path of a file would
  // not begin with it.
  const std::string root = RealPath(platform::UiResourcesDir().string());
  if (root.empty()) return std::nullopt;
  const std::string file = RealPath(root + "/" + relative_path);
  // The slash is part of the comparison: with root "/ui", "/ui/a.js" passes but "/ui-old/a.js"
  // does not. The size test refuses the directory itself.
  if (file.size() <= root.size() + 1 || file.compare(0, root.size() + 1, root + "/") != 0) return std::nullopt;
  // The MIME type follows the name the page asked for, not the link's target.
  std::optional<Response> response = FromFile(file);
  if (response) response->mime_type = MimeFor(relative_path);
  return response;
}

Response FromString(std::string bytes, const std::string& mime_type) {
  Response response = engine::SchemeResponse::FromBytes(std::move(bytes), mime_type);
  response.headers = Headers();
  return response;
}

std::optional<std::string> RelativeUrlPath(const std::string& url) {
  // The parser turns escapes of unreserved characters back into the
  // characters; an escape in the path makes it unsafe, so keep one there.
  const std::string path_part = url.substr(0, url.find_first_of("?#"));
  // A "%" in the query or fragment does not count.
  const bool escaped = path_part.find('%') != std::string::npos;
  GUri* parsed = g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!parsed) return std::nullopt;
  const char* path = g_uri_get_path(parsed);
  // Copied before g_uri_unref frees the string that path points into.
  std::string relative = path[0] == '/' ? path + 1 : path;
  g_uri_unref(parsed);
  // "/%64ata.js" comes back from the parser as "data.js"; the added "%" makes it "data.js%", which
  // neither equals the plain name nor passes IsSafeRelativePath.
  if (escaped && relative.find('%') == std::string::npos) relative += '%';
  return relative;
}

}  // namespace zelto::resource
