// Answers for the browser's own origins (the UI pages and the new-tab page):
// the MIME type of a file by its extension, the test that a relative path
// stays inside the UI directory, and responses from files or bytes. Every
// answer is status 200 "OK" and carries exactly the two headers of `Headers`:
// nothing is cached and nothing is sniffed into another type.
#pragma once

#include <optional>
#include <string>

#include "engine/scheme_response.h"

namespace zelto::resource {

using Response = engine::SchemeResponse;

// "Cache-Control: no-store" and "X-Content-Type-Options: nosniff".
engine::HttpHeaders Headers();

// The MIME type of a path by the text after its last ".", compared
// case-sensitively against the browser's own table first.
std::string MimeFor(const std::string& path);

// True only for a non-empty path that does not start with "/", contains no
// ".." anywhere and has only ASCII letters, digits, "-", ".", "/" and "_".
bool IsSafeRelativePath(const std::string& path);

// The file streamed with the MIME type of its path; nothing when it cannot be
// opened.
std::optional<Response> FromFile(const std::string& file_path);

// A file of the UI directory by its safe relative path. The path is resolved
// with symbolic links followed and must still lie inside the UI directory,
// so a link that points out of it is refused.
std::optional<Response> FromUiFile(const std::string& relative_path);

// A response over a copy of `bytes`.
Response FromString(std::string bytes, const std::string& mime_type);

// The path component of a URL of the browser's scheme with dot segments
// removed, less one leading "/"; nothing when the URL does not parse. No
// escape is decoded: a path written with one keeps a "%", which no safe path
// has.
std::optional<std::string> RelativeUrlPath(const std::string& url);

}  // namespace zelto::resource
