/*
 * Builds answers for the browser's scheme apart from the request they belong to, then sends them.
 * FromFile and FromBytes both end in an input stream plus a length, so SchemeRequest::Respond
 * treats the two alike. Respond passes that stream to WebKit, which reads it, and clears the
 * request so that no second answer can follow.
 */
#include "engine/scheme_response.h"

#include <webkit/webkit.h>

namespace zelto::engine {

std::optional<SchemeResponse> SchemeResponse::FromFile(const std::string& path, std::string mime_type) {
  auto file = Adopt(g_file_new_for_path(path.c_str()));
  auto stream = Adopt(g_file_read(file.get(), nullptr, nullptr));
  if (!stream) return std::nullopt;
  // The query goes to the open stream, not the path, so size and type belong to the very file
  // being sent even if the path is replaced meanwhile.
  auto info = Adopt(g_file_input_stream_query_info(stream.get(), G_FILE_ATTRIBUTE_STANDARD_SIZE "," G_FILE_ATTRIBUTE_STANDARD_TYPE,
                                                   nullptr, nullptr));
  // A directory opens on some file systems; it is never a page.
  if (!info || g_file_info_get_file_type(info.get()) != G_FILE_TYPE_REGULAR) return std::nullopt;
  SchemeResponse response;
  response.mime_type = std::move(mime_type);
  response.length = g_file_info_get_size(info.get());
  // Only the pointer's type changes here: release gives up the reference and Adopt takes the same
  // one over without adding another.
  response.body = Adopt(G_INPUT_STREAM(stream.release()));
  return response;
}

SchemeResponse SchemeResponse::FromBytes(std::string bytes, std::string mime_type) {
  SchemeResponse response;
  response.mime_type = std::move(mime_type);
  // Must come before the move, which gives the content away.
  response.length = static_cast<int64_t>(bytes.size());
  // The stream reads the string in place and frees it when it goes.
  auto* owned = new std::string(std::move(bytes));
  GBytes* data = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                            [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  response.body = Adopt(g_memory_input_stream_new_from_bytes(data));
  g_bytes_unref(data);
  return response;
}

// Although const, this uses up the stream: a second call finds it at its end and returns an empty
// text, and nothing is left to send.
std::string SchemeResponse::ReadBody() const {
  std::string text;
  if (!body) return text;
  char buffer[8192];
  for (;;) {
    gssize n = g_input_stream_read(body.get(), buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

std::string MimeTypeForExtension(const std::string& extension) {
  // The guess works on file names, so one is made up: "html" becomes "file.html". No content is
  // passed, and a guess marked uncertain counts as unknown.
  const std::string name = "file." + extension;
  gboolean uncertain = FALSE;
  g_autofree char* content_type = g_content_type_guess(name.c_str(), nullptr, 0, &uncertain);
  g_autofree char* mime = content_type && !uncertain ? g_content_type_get_mime_type(content_type) : nullptr;
  return mime ? mime : "application/octet-stream";
}

void SchemeRequest::Respond(SchemeResponse response) {
  // An answered request is left alone; the response and its stream are simply dropped.
  if (!request_) return;
  if (!response.body) response = SchemeResponse::FromBytes({}, response.mime_type);
  auto answer = Adopt(webkit_uri_scheme_response_new(response.body.get(), response.length));
  webkit_uri_scheme_response_set_status(answer.get(), static_cast<guint>(response.status),
                                        response.status_text.c_str());
  if (!response.mime_type.empty()) webkit_uri_scheme_response_set_content_type(answer.get(), response.mime_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // A header set of our own replaces the one the engine would build, so the
  // MIME type must be in it for pages that read the response's headers.
  if (!response.mime_type.empty()) soup_message_headers_set_content_type(headers, response.mime_type.c_str(), nullptr);
  // Appending keeps repeated names as separate headers instead of replacing the earlier one.
  for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  // The response takes over the header set.
  webkit_uri_scheme_response_set_http_headers(answer.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request_.get(), answer.get());
  request_.reset();
}

}  // namespace zelto::engine
