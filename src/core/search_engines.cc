/*
 * Turns typed text into a search URL. SearchTemplate picks a URL template from the settings, and
 * SearchTemplateUrl runs the query through UrlEncodeComponent and puts the result into the
 * template's slot. The engine table is the only shared state and is not changed once built.
 */
#include "core/search_engines.h"

namespace zelto::core {

const std::vector<SearchEngine>& SearchEngines() {
  // A function-local static is initialised once even when several threads make
  // the first call together. It is never destroyed, so callers may keep
  // references to it during shutdown.
  static const std::vector<SearchEngine>* const engines = new std::vector<SearchEngine>{
      {"bing", "Bing", "https://www.bing.com/search?q=%s"},
      {"baidu", "Baidu", "https://www.baidu.com/s?wd=%s"},
      {"google", "Google", "https://www.google.com/search?q=%s"},
      {"sogou", "Sogou", "https://www.sogou.com/web?query=%s"},
      {"so360", "360 Search", "https://www.so.com/s?q=%s"},
      {"duckduckgo", "DuckDuckGo", "https://duckduckgo.com/?q=%s"},
  };
  return *engines;
}

std::string SearchTemplate(std::string_view engine, std::string_view custom_template) {
  // A custom template without "%s" falls through to the loop, where no row has the id "custom", so
  // the first row's template is returned.
  if (engine == "custom" && custom_template.find("%s") != std::string_view::npos) {
    return std::string(custom_template);
  }
  const auto& engines = SearchEngines();
  for (const SearchEngine& row : engines) {
    if (engine == row.id) return row.url_template;
  }
  return engines.front().url_template;
}

std::string UrlEncodeComponent(std::string_view text) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size() * 3);
  for (char c : text) {
    // Plain char may be signed: without the cast, byte 0xC3 could be negative and index outside
    // kHexDigits. As unsigned it gives digits 12 and 3, so "%C3".
    unsigned char byte = static_cast<unsigned char>(c);
    bool unreserved = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                      (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                      byte == '~';
    if (unreserved) {
      encoded += c;
    } else if (byte == ' ') {
      encoded += '+';
    } else {
      encoded += '%';
      encoded += kHexDigits[byte >> 4];
      encoded += kHexDigits[byte & 0x0F];
    }
  }
  return encoded;
}

std::string SearchTemplateUrl(std::string_view url_template, std::string_view query) {
  std::string encoded = UrlEncodeComponent(query);
  std::string url(url_template);
  // The query is already encoded here, so a "%s" inside it has become "%25s" and cannot be taken
  // for the slot.
  size_t slot = url.find("%s");
  if (slot == std::string::npos) return url + encoded;
  url.replace(slot, 2, encoded);
  return url;
}

}  // namespace zelto::core
