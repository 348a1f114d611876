/*
 * Performs one HTTP request with libsoup on the main loop and delivers a single completion. Start
 * sets up the session, message, optional file and deadline; Sent then checks the headers, and Read
 * repeats chunk by chunk until the stream ends. Succeed and Fail meet in Complete, while Cancel
 * ends the request without a completion. done_ marks the end for all of them, so late callbacks
 * only clean up. Each pending operation holds a shared reference, so the object outlives a caller
 * that drops its handle.
 */
#include "engine/url_request.h"

#include <fcntl.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <cerrno>

#include "engine/gobject_ptr.h"

namespace zelto::engine {
namespace {

constexpr gsize kChunkBytes = 64 * 1024;

class SoupUrlRequest : public UrlRequest, public std::enable_shared_from_this<SoupUrlRequest> {
 public:
  SoupUrlRequest(UrlRequestOptions options, UrlCompletion completion, UrlProgress progress)
      : options_(std::move(options)), completion_(std::move(completion)), progress_(std::move(progress)) {}

  ~SoupUrlRequest() override {
    StopDeadline();
    CloseFile();
  }

  // Kept out of the constructor because shared_from_this and weak_from_this work only once a
  // shared_ptr owns the object.
  void Start() {
    session_ = Adopt(soup_session_new_with_options("timeout", options_.timeout_seconds, "idle-timeout",
                                                   options_.idle_timeout_seconds, nullptr));
    // No proxy unless one is given: never the desktop's proxy settings, which
    // would send the browser's own requests out by another route.
    if (options_.proxy.empty()) {
      soup_session_set_proxy_resolver(session_.get(), nullptr);
    } else {
      std::vector<const char*> ignore;
      for (const std::string& host : options_.proxy_ignore_hosts) ignore.push_back(host.c_str());
      // GLib expects a null-terminated array. The other pointers refer to strings in options_,
      // which stay in place during the call.
      ignore.push_back(nullptr);
      GObjectPtr<GProxyResolver> resolver =
          Adopt(g_simple_proxy_resolver_new(options_.proxy.c_str(), const_cast<char**>(ignore.data())));
      soup_session_set_proxy_resolver(session_.get(), resolver.get());
    }
    GError* uri_error = nullptr;
    GUri* uri = g_uri_parse(options_.url.c_str(), GUriFlags(SOUP_HTTP_URI_FLAGS), &uri_error);
    // An address can parse and still be refused, as one starting with "ftp:" is. In that case uri
    // is set and uri_error is null, so both are released separately.
    if (!uri || (g_strcmp0(g_uri_get_scheme(uri), "http") != 0 && g_strcmp0(g_uri_get_scheme(uri), "https") != 0)) {
      if (uri) g_uri_unref(uri);
      g_clear_error(&uri_error);
      FinishSoon("not an http or https address");
      return;
    }
    message_ = Adopt(soup_message_new_from_uri(options_.method.c_str(), uri));
    g_uri_unref(uri);
    SoupMessageHeaders* request_headers = soup_message_get_request_headers(message_.get());
    for (const auto& [name, value] : options_.headers) {
      soup_message_headers_append(request_headers, name.c_str(), value.c_str());
    }
    if (!options_.proxy_username.empty() || !options_.proxy_password.empty()) {
      g_signal_connect(message_.get(), "authenticate", G_CALLBACK(&OnAuthenticate), this);
    }
    if (options_.bypass_cache) {
      soup_message_headers_replace(request_headers, "Cache-Control", "no-cache");
      soup_message_headers_replace(request_headers, "Pragma", "no-cache");
    }
    if (!options_.file_path.empty()) {
      // Opened before anything is sent, so a path that cannot be written fails without network
      // traffic. An existing file is emptied at this point.
      fd_ = open(options_.file_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd_ < 0) {
        FinishSoon("cannot write the file");
        return;
      }
    }
    cancellable_ = Adopt(g_cancellable_new());
    // Limits the request as a whole: a server that keeps sending slowly never trips the idle
    // timeout but does reach this one.
    if (options_.deadline_seconds > 0) {
      deadline_ = g_timeout_add_seconds_full(
          G_PRIORITY_DEFAULT, static_cast<guint>(options_.deadline_seconds),
          [](gpointer data) -> gboolean {
            // The timer holds only a weak reference, so it does not keep a finished request alive;
            // locking it keeps the object alive through Fail.
            std::shared_ptr<SoupUrlRequest> self = static_cast<std::weak_ptr<SoupUrlRequest>*>(data)->lock();
            if (self) {
              // This source is already ending by its return value; clearing the id keeps
              // StopDeadline, called through Fail, from removing it as well.
              self->deadline_ = 0;
              self->Fail("the answer took too long");
            }
            return G_SOURCE_REMOVE;
          },
          new std::weak_ptr<SoupUrlRequest>(weak_from_this()),
          [](gpointer data) { delete static_cast<std::weak_ptr<SoupUrlRequest>*>(data); });
    }
    soup_session_send_async(session_.get(), message_.get(), G_PRIORITY_DEFAULT, cancellable_.get(), &OnSent,
                            new std::shared_ptr<SoupUrlRequest>(shared_from_this()));
  }

  void Cancel() override {
    if (done_) return;
    done_ = true;
    StopDeadline();
    // Dropping the callbacks frees whatever they captured now, although the object itself may live
    // until the cancelled operation reports back.
    completion_ = nullptr;
    progress_ = nullptr;
    if (cancellable_) g_cancellable_cancel(cancellable_.get());
    CloseFile();
  }

 private:
  // Runs while the message lives, which this object outlives.
  static gboolean OnAuthenticate(SoupMessage*, SoupAuth* auth, gboolean retrying, gpointer data) {
    auto* self = static_cast<SoupUrlRequest*>(data);
    // The credentials are for the proxy alone and never go to the site. A retry means they were
    // refused, and sending them again could repeat without end.
    if (!soup_auth_is_for_proxy(auth) || retrying) return FALSE;
    soup_auth_authenticate(auth, self->options_.proxy_username.c_str(), self->options_.proxy_password.c_str());
    return TRUE;
  }

  static void OnSent(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<SoupUrlRequest>> self(static_cast<std::shared_ptr<SoupUrlRequest>*>(data));
    GError* error = nullptr;
    GInputStream* stream = soup_session_send_finish(SOUP_SESSION(source), result, &error);
    (*self)->Sent(stream, error);
  }

  void Sent(GInputStream* stream, GError* error) {
    // Adopted before the check for done_, so a stream that arrives after the end is still
    // released.
    stream_ = Adopt(stream);
    if (done_) {
      g_clear_error(&error);
      return;
    }
    if (!stream_) {
      // Fail copies the message, so the error can be freed only after the call.
      Fail(error ? error->message : "the request failed");
      g_clear_error(&error);
      return;
    }
    response_.status = static_cast<int>(soup_message_get_status(message_.get()));
    SoupMessageHeaders* headers = soup_message_get_response_headers(message_.get());
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer data) {
          auto& map = *static_cast<std::map<std::string, std::string>*>(data);
          std::string key = name;
          for (char& c : key) c = static_cast<char>(g_ascii_tolower(c));
          // Names are lower-cased so that lookups need one spelling, and repeats are joined:
          // "Vary: Accept" and "vary: Origin" become "vary" with "Accept, Origin".
          auto [it, added] = map.emplace(key, value);
          if (!added) it->second += std::string(", ") + value;
        },
        &response_.headers);
    // Without a declared length, as in a chunked answer, the total is -1. The check below then
    // passes and the limit is enforced while reading.
    total_ = soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH
                 ? static_cast<int64_t>(soup_message_headers_get_content_length(headers))
                 : -1;
    if (total_ > options_.max_body_bytes) {
      // Set before Fail, which leads to Complete, where response_ is moved to the caller.
      response_.too_large = true;
      Fail("the answer is larger than allowed");
      return;
    }
    ReadNext();
  }

  void ReadNext() {
    g_input_stream_read_bytes_async(stream_.get(), kChunkBytes, G_PRIORITY_DEFAULT, cancellable_.get(), &OnRead,
                                    new std::shared_ptr<SoupUrlRequest>(shared_from_this()));
  }

  static void OnRead(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<SoupUrlRequest>> self(static_cast<std::shared_ptr<SoupUrlRequest>*>(data));
    GError* error = nullptr;
    GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
    (*self)->Read(bytes, error);
  }

  void Read(GBytes* bytes, GError* error) {
    // The request ended while this read was under way; its data is freed and no further read
    // starts, which lets the last pending reference go.
    if (done_) {
      if (bytes) g_bytes_unref(bytes);
      g_clear_error(&error);
      return;
    }
    if (!bytes) {
      Fail(error ? error->message : "reading the answer failed");
      g_clear_error(&error);
      return;
    }
    gsize size = 0;
    const char* chunk = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // An empty chunk is the end of the stream; an error would have given no chunk at all.
    if (size == 0) {
      g_bytes_unref(bytes);
      Succeed();
      return;
    }
    // Checked before storing, so neither memory nor the file ever exceeds the limit. With a limit
    // of 100000 and two chunks of 65536, the first is kept and the second, which would make
    // 131072, fails the request.
    if (response_.received + static_cast<int64_t>(size) > options_.max_body_bytes) {
      g_bytes_unref(bytes);
      response_.too_large = true;
      Fail("the answer is larger than allowed");
      return;
    }
    // With a file open the body goes only there and response_.body stays empty; received counts
    // the bytes either way.
    const bool stored = fd_ >= 0 ? WriteAll(chunk, size) : (response_.body.append(chunk, size), true);
    g_bytes_unref(bytes);
    if (!stored) {
      Fail("writing the file failed");
      return;
    }
    response_.received += static_cast<int64_t>(size);
    if (progress_) progress_(response_.received, total_);
    // The progress callback may have ended the request, so done_ is checked again before the next
    // read.
    if (!done_) ReadNext();
  }

  bool WriteAll(const char* data, gsize size) {
    while (size > 0) {
      // A write may take only part of the data: if 40000 of 65536 bytes go out, the next round
      // writes the remaining 25536. An interrupted call is repeated, and a result of zero counts
      // as failure so the loop cannot spin.
      const ssize_t n = write(fd_, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data += n;
      size -= static_cast<gsize>(n);
    }
    return true;
  }

  // False when the file could not be closed in full.
  bool CloseFile() {
    if (fd_ < 0) return true;
    const bool ok = fsync(fd_) == 0 && close(fd_) == 0;
    fd_ = -1;
    return ok;
  }

  void Succeed() {
    // The file is closed before success is reported, so the caller finds it complete on disk when
    // the completion runs.
    if (!CloseFile()) {
      Fail("writing the file failed");
      return;
    }
    Complete();
  }

  void Fail(const std::string& why) {
    // Stops a send or read still under way; its callback then finds done_ set and only cleans up.
    if (cancellable_) g_cancellable_cancel(cancellable_.get());
    // A file that did not get the whole body is never left behind.
    if (fd_ >= 0) {
      CloseFile();
      unlink(options_.file_path.c_str());
    }
    // The caller sees no partial result: status 0 and no body. The too_large flag and any headers
    // already collected remain.
    response_.status = 0;
    response_.body.clear();
    response_.error = why;
    Complete();
  }

  // A failure found before anything was sent still answers asynchronously,
  // as every other outcome does.
  void FinishSoon(const std::string& why) {
    response_.error = why;
    // Keeps the request alive until the idle callback runs, even if the caller drops its handle at
    // once.
    auto* self = new std::shared_ptr<SoupUrlRequest>(shared_from_this());
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          std::unique_ptr<std::shared_ptr<SoupUrlRequest>> request(static_cast<std::shared_ptr<SoupUrlRequest>*>(data));
          // Cancel may have been called between the failure and this turn of the loop; then no
          // completion is due.
          if (!(*request)->done_) (*request)->Fail((*request)->response_.error);
          return G_SOURCE_REMOVE;
        },
        self, nullptr);
  }

  void StopDeadline() {
    if (deadline_ != 0) g_source_remove(deadline_);
    deadline_ = 0;
  }

  void Complete() {
    if (done_) return;
    done_ = true;
    StopDeadline();
    // Moved to a local first, so the object holds no callback while it runs. A completion that
    // captured the request's own handle would otherwise keep both alive for good.
    UrlCompletion completion = std::move(completion_);
    completion_ = nullptr;
    progress_ = nullptr;
    if (completion) completion(std::move(response_));
  }

  UrlRequestOptions options_;
  UrlCompletion completion_;
  UrlProgress progress_;
  GObjectPtr<SoupSession> session_;
  GObjectPtr<SoupMessage> message_;
  GObjectPtr<GCancellable> cancellable_;
  GObjectPtr<GInputStream> stream_;
  UrlResponse response_;
  int64_t total_ = -1;
  int fd_ = -1;
  guint deadline_ = 0;
  bool done_ = false;
};

}  // namespace

std::shared_ptr<UrlRequest> StartUrlRequest(UrlRequestOptions options, UrlCompletion completion,
                                            UrlProgress progress) {
  // The completion cannot run before this function returns, because even failures found by Start
  // are reported from the main loop.
  auto request = std::make_shared<SoupUrlRequest>(std::move(options), std::move(completion), std::move(progress));
  request->Start();
  return request;
}

}  // namespace zelto::engine
