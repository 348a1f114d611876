// The built-in web search engines and the making of search URLs from typed
// text. Pure functions over one constant table; safe on any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelto::core {

// One built-in search engine. The texts are string literals that live as long
// as the process.
struct SearchEngine {
  // The value of the setting `search_engine` that selects this engine, and the
  // key of its localised name.
  const char* id;
  // The display name used when no localised name exists.
  const char* name;
  // An https URL whose query holds "%s" where the encoded search text goes.
  const char* url_template;
};

// The six built-in engines in the order the settings list shows them. The
// first row is the fallback whenever a setting names no usable engine.
const std::vector<SearchEngine>& SearchEngines();

// The search URL template for the settings `search_engine` and
// `custom_search_url`: the custom template when `engine` is "custom" and the
// template holds "%s", the matching built-in row otherwise, and the first row
// when nothing matches.
std::string SearchTemplate(std::string_view engine, std::string_view custom_template);

// Form encoding of one query component: ASCII letters, digits and "-._~" stay,
// a space becomes "+", every other byte becomes "%XX" in upper-case hex.
std::string UrlEncodeComponent(std::string_view text);

// The search URL for `query`: its encoded form replaces the first "%s" of
// `url_template`, or is appended when the template has none.
std::string SearchTemplateUrl(std::string_view url_template, std::string_view query);

}  // namespace zelto::core
