/*
 * Renders a page's bytes as an HTML source listing and serves it to tabs under the view-source
 * scheme. ViewSourceOf reads the bytes from the engine when the view still holds the finished
 * page, keeps the listing and then opens the tab; otherwise it opens the tab at once. That tab's
 * load arrives in ServePageSource, which answers with a kept listing or fetches the page through
 * the tab's own session. Both asynchronous answers find the object through a weak reference to
 * self_, so they may arrive after it is gone.
 */
#include "browser/controller/page_sources.h"

#include <libsoup/soup.h>

#include <memory>
#include <string_view>

#include "browser/platform/localization.h"
#include "core/ids.h"
#include "engine/engine.h"
#include "engine/session_fetch.h"

namespace zelto {
namespace {

constexpr std::string_view kScheme = "view-source";
constexpr std::string_view kPrefix = "view-source:";
// A larger page is cut off here rather than held in memory whole twice.
constexpr uint64_t kMaxSourceBytes = 32u << 20;

bool IsWebUrl(std::string_view url) { return url.starts_with("http://") || url.starts_with("https://"); }

// Escaping byte by byte is sound for UTF-8, because the bytes of a multi-byte character never
// equal an ASCII character. The quote is escaped too, so the result also fits inside a quoted
// attribute.
void AppendEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
}

// The bytes as UTF-8: converted from the charset the server named, else
// taken as UTF-8 with invalid sequences replaced.
std::string AsUtf8(const std::string& bytes, const std::string& charset) {
  if (!charset.empty() && g_ascii_strcasecmp(charset.c_str(), "utf-8") != 0 &&
      g_ascii_strcasecmp(charset.c_str(), "utf8") != 0) {
    // A charset that iconv does not know, or bytes it cannot convert, leave null here and fall
    // through to the UTF-8 repair below. The written length is used because the converted text may
    // contain zero bytes.
    gsize written = 0;
    g_autofree char* converted = g_convert_with_fallback(bytes.data(), static_cast<gssize>(bytes.size()), "UTF-8",
                                                         charset.c_str(), "?", nullptr, &written, nullptr);
    if (converted) return std::string(converted, written);
  }
  g_autofree char* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  return valid ? std::string(valid) : std::string();
}

// The page that shows `text` as the source of `page_url`. It runs no script
// and loads nothing; the line numbers are drawn by the style sheet, so a
// copied selection holds the source alone.
std::string SourcePage(const std::string& page_url, const std::string& text) {
  std::string html;
  // Only a first guess that spares most regrowth: a quarter on top for escapes and item tags, and
  // 1024 bytes for the fixed markup. The string still grows when a page needs more.
  html.reserve(text.size() + text.size() / 4 + 1024);
  html +=
      "<!doctype html><html><head><meta charset=utf-8>"
      "<meta http-equiv=Content-Security-Policy content=\"default-src 'none'; style-src 'unsafe-inline'\">"
      "<meta name=color-scheme content=\"light dark\"><title>";
  // The title contains the page's address, which is outside text like the source itself and needs
  // the same escaping.
  AppendEscaped(html, l10n::Text("source.title", {{"url", page_url}}));
  html +=
      "</title><style>"
      "body{margin:0;font:12px/1.5 ui-monospace,\"DejaVu Sans Mono\",\"Noto Sans Mono\",monospace;tab-size:4}"
      "ol{margin:0;padding:8px 16px 8px 0;list-style:none;counter-reset:line}"
      "li{counter-increment:line;position:relative;min-height:1.5em;padding-left:5.5em;"
      "white-space:pre-wrap;overflow-wrap:anywhere}"
      "li::before{content:counter(line);position:absolute;left:0;width:4.5em;text-align:right;"
      "color:GrayText;user-select:none;-webkit-user-select:none}"
      "</style></head><body><ol id=source>";
  size_t start = 0;
  // The comparison includes the end so that an empty source still gives one empty line. "a\nb\n"
  // has size 4: the starts 0 and 2 give "a" and "b", and start 4 finds an empty rest and stops, so
  // two items are drawn.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    // Drops the carriage return of a CRLF line end, which would otherwise become part of the shown
    // line.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A source ending in a line break has no empty last line.
    if (end == text.size() && line.empty() && start > 0) break;
    html += "<li>";
    AppendEscaped(html, line);
    html += "</li>";
    start = end + 1;
  }
  html += "</ol></body></html>";
  return html;
}

// The charset the main resource's response named, or "".
std::string CharsetOf(WebKitWebResource* resource) {
  WebKitURIResponse* response = webkit_web_resource_get_response(resource);
  SoupMessageHeaders* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr;
  if (!headers) return "";
  GHashTable* params = nullptr;
  // The parameter table is handed over to the caller, so it is destroyed below, after the charset
  // has been copied out of it.
  soup_message_headers_get_content_type(headers, &params);
  std::string charset;
  if (params) {
    if (const char* value = static_cast<const char*>(g_hash_table_lookup(params, "charset"))) charset = value;
    g_hash_table_destroy(params);
  }
  return charset;
}

// What a pending read of the main resource needs once it finishes. It holds copies, because the
// caller's strings need not outlive the call, and a weak reference, because the PageSources may be
// destroyed first.
struct SourceRead {
  std::weak_ptr<PageSources*> sources;
  std::string page_url;
  std::string space_id;
  std::string opener_tab_id;
  std::string folder_id;
  std::string charset;
};

}  // namespace

// The shared pointer holds the address of this object without owning it. Callbacks take weak
// references to it and check both that it still exists and that the address is not null.
PageSources::PageSources(std::unique_ptr<PageSourceHost> host)
    : host_(std::move(host)), self_(std::make_shared<PageSources*>(this)) {}

// Clearing the address also covers a callback that has the pointer locked at this moment; the weak
// references expire when the member itself goes.
PageSources::~PageSources() { *self_ = nullptr; }

void PageSources::RegisterPageSourceScheme(std::function<PageSources*()> current) {
  engine::RegisterScheme(engine::WebContextKind::kWeb, std::string(kScheme),
                         [current = std::move(current)](engine::SchemeRequest request) {
                           if (PageSources* sources = current()) {
                             sources->ServePageSource(std::move(request));
                           } else {
                             request.Fail("Tarvok is shutting down");
                           }
                         });
}

void PageSources::KeepPageSource(const std::string& source_url, std::string html) {
  // Removing an older entry first keeps each address unique and makes the new listing the newest.
  // With four kept, keeping one of them again therefore pushes none of the others out.
  std::erase_if(page_sources_, [&](const auto& kept) { return kept.first == source_url; });
  page_sources_.emplace_back(source_url, std::move(html));
  while (page_sources_.size() > kKeptSources) page_sources_.pop_front();
}

// The returned pointer leads into the deque, so it must be used before the next KeepPageSource,
// which may remove that entry.
const std::string* PageSources::KeptPageSource(const std::string& source_url) const {
  for (const auto& [url, html] : page_sources_) {
    if (url == source_url) return &html;
  }
  return nullptr;
}

void PageSources::ViewSourceOf(WebKitWebView* browser, const std::string& page_url, const std::string& space_id,
                               const std::string& opener_tab_id) {
  if (!IsWebUrl(page_url)) return;
  // The source tab joins its page's folder, so that it shares the page's
  // session: a reload or a later start then asks with the same login.
  const std::string folder_id = host_->FolderOfTab(opener_tab_id);
  WebKitWebResource* resource = browser ? webkit_web_view_get_main_resource(browser) : nullptr;
  const char* resource_url = resource ? webkit_web_resource_get_uri(resource) : nullptr;
  // The engine's bytes count only if they belong to exactly this address and the load has ended.
  // After a navigation they would be another page's, and during a load they could be incomplete.
  if (!resource || !resource_url || page_url != resource_url || webkit_web_view_is_loading(browser)) {
    host_->OpenTab(space_id, std::string(kPrefix) + page_url, opener_tab_id, folder_id);
    return;
  }
  // Ownership passes through the C callback's data pointer and is taken back by the unique_ptr on
  // its first line, so each way out of the callback frees it.
  auto* read = new SourceRead{self_, page_url, space_id, opener_tab_id, folder_id, CharsetOf(resource)};
  webkit_web_resource_get_data(
      resource, nullptr,
      +[](GObject* object, GAsyncResult* result, gpointer data) {
        std::unique_ptr<SourceRead> read(static_cast<SourceRead*>(data));
        gsize length = 0;
        g_autofree guchar* bytes =
            webkit_web_resource_get_data_finish(WEBKIT_WEB_RESOURCE(object), result, &length, nullptr);
        const std::shared_ptr<PageSources*> self = read->sources.lock();
        PageSources* sources = self ? *self : nullptr;
        if (!sources) return;
        const std::string source_url = std::string(kPrefix) + read->page_url;
        // A failed read keeps nothing but still opens the tab, whose request then goes to the
        // server. On success the listing must be kept before OpenTab, so that the new tab's
        // request finds it.
        if (bytes) {
          std::string text = AsUtf8(std::string(reinterpret_cast<const char*>(bytes), length), read->charset);
          sources->KeepPageSource(source_url, SourcePage(read->page_url, text));
        }
        sources->host_->OpenTab(read->space_id, source_url, read->opener_tab_id, read->folder_id);
      },
      read);
}

void PageSources::ServePageSource(engine::SchemeRequest request) {
  const std::string source_url = request.uri();
  // The clamp keeps substr within range for an address shorter than the prefix. The page address
  // is then empty and IsWebUrl rejects it below.
  const std::string page_url = source_url.substr(std::min(source_url.size(), kPrefix.size()));
  WebKitWebView* view = request.web_view();
  // Only a tab's own top-level load of the address is answered: a frame or
  // a script of some page asking for another site's source gets nothing.
  const char* loading = view ? webkit_web_view_get_uri(view) : nullptr;
  if (!view || !host_->IsTabView(view) || !IsWebUrl(page_url) || !loading || source_url != loading) {
    request.Fail("not found");
    return;
  }
  if (const std::string* html = KeptPageSource(source_url)) {
    request.Respond(200, "text/html; charset=utf-8", *html);
    return;
  }
  // The request has to outlive this call, so it moves into shared ownership and the fetch's
  // callback holds it until the answer.
  auto held = std::make_shared<engine::SchemeRequest>(std::move(request));
  // A new id for each fetch keeps two source tabs loading at once from writing into the same file.
  const std::string scratch = (host_->ScratchDir() / ("source-" + core::NewId() + ".part")).string();
  engine::FetchThroughSession(
      webkit_web_view_get_network_session(view), page_url, scratch, kMaxSourceBytes,
      [held, page_url, source_url, self = std::weak_ptr<PageSources*>(self_)](engine::SessionFetchResult fetched) {
        // The request may have been answered while the fetch ran, and it must not get a second
        // answer.
        if (held->answered()) return;
        if (!fetched.completed) {
          held->Fail("the page's source could not be read");
          return;
        }
        std::string html = SourcePage(page_url, AsUtf8(fetched.body, ""));
        // The listing is copied into the kept ones before it is moved into the response. If the
        // PageSources is gone, only the keeping is skipped and the tab still gets its page.
        if (auto sources = self.lock(); sources && *sources) (*sources)->KeepPageSource(source_url, html);
        held->Respond(200, "text/html; charset=utf-8", std::move(html));
      });
}

}  // namespace zelto
