// A finished answer to a request of the browser's scheme, built before it is
// sent: status, MIME type, headers and a body that is either a stream over a
// file (read as the page consumes it, never whole) or bytes in memory.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <optional>
#include <string>

#include "engine/gobject_ptr.h"
#include "engine/scheme_request.h"

namespace zelto::engine {

struct SchemeResponse {
  int status = 200;
  std::string status_text = "OK";
  std::string mime_type;
  HttpHeaders headers;
  GObjectPtr<GInputStream> body;
  // The body's length in bytes, or -1 when it is not known.
  int64_t length = -1;

  // A response streaming the file at `path`; nothing when it cannot be opened
  // for reading or is not a regular file.
  static std::optional<SchemeResponse> FromFile(const std::string& path, std::string mime_type);
  // A response over its own copy of `bytes`.
  static SchemeResponse FromBytes(std::string bytes, std::string mime_type);

  // Reads the whole body; for tests and small answers.
  std::string ReadBody() const;
};

// The MIME type the desktop's type database gives a file extension (without
// the dot), or "application/octet-stream" when it knows none.
std::string MimeTypeForExtension(const std::string& extension);

}  // namespace zelto::engine
