#include "core/url_input.h"

#include <array>

#include "core/ascii.h"
#include "core/search_engines.h"

namespace zelto::core {
namespace {

// Schemes whose URLs are loaded exactly as typed, even without "//".
constexpr std::array<std::string_view, 10> kKnown = {
    "http", "https", "file", "about", "data", "chrome", "view-source", "blob", "ftp", "mailto",
};

bool IsAsciiLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsSchemeByte(unsigned char c) {
  return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '+' || c == '-' || c == '.';
}

// The host named by the start of `text`: the authority up to the first "/",
// "?" or "#", without user information, and without a port unless the host is
// a bracketed literal. Nothing is lowered or validated.
std::string_view HostOf(std::string_view text) {
  std::string_view host = text.substr(0, text.find_first_of("/?#"));
  size_t at = host.rfind('@');
  if (at != std::string_view::npos) host.remove_prefix(at + 1);
  if (host.empty()) return {};
  if (host.front() == '[') {
    size_t close = host.find(']');
    return close == std::string_view::npos ? std::string_view() : host.substr(0, close + 1);
  }
  return host.substr(0, host.find(':'));
}

// Four groups of one to three ASCII digits joined by single dots. The values
// are not range-checked: the engine decides what such an address means.
bool IsDottedQuad(std::string_view host) {
  int groups = 0;
  size_t start = 0;
  while (true) {
    size_t dot = host.find('.', start);
    std::string_view group = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (group.empty() || group.size() > 3) return false;
    for (char c : group) {
      if (!IsAsciiDigit(static_cast<unsigned char>(c))) return false;
    }
    ++groups;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return groups == 4;
}

// A name with a top-level label that looks like a real one: at least two
// bytes of letters (non-ASCII bytes allowed for international names) or an
// "xn--" label, and only host bytes throughout.
bool LooksLikeDomainName(std::string_view host) {
  size_t last_dot = host.rfind('.');
  if (last_dot == std::string_view::npos || last_dot == 0 || last_dot + 1 == host.size()) return false;
  std::string_view top_label = host.substr(last_dot + 1);
  if (top_label.size() < 2) return false;
  if (!top_label.starts_with("xn--")) {
    for (char c : top_label) {
      unsigned char byte = static_cast<unsigned char>(c);
      if (!IsAsciiLetter(byte) && byte < 0x80) return false;
    }
  }
  for (char c : host) {
    unsigned char byte = static_cast<unsigned char>(c);
    bool allowed = IsAsciiLetter(byte) || IsAsciiDigit(byte) || byte == '-' || byte == '.' ||
                   byte == '_' || byte >= 0x80;
    if (!allowed) return false;
  }
  return true;
}

// Hosts that are reached over plain http: this machine and literal addresses,
// which rarely have a certificate.
bool IsLocalOrLiteralHost(std::string_view lowered_host) {
  return lowered_host == "localhost" || IsDottedQuad(lowered_host) || lowered_host.starts_with("[") ||
         (lowered_host.size() > 10 && lowered_host.ends_with(".localhost"));
}

// Whether the engine would read `url` as a script URL. URL parsers drop
// leading and trailing control characters and blanks and ignore tabs and line
// breaks anywhere, so the scheme is read the same way here before it is
// compared. "view-source:" is looked through, since it shows and may run the
// URL it wraps.
bool NamesScriptScheme(std::string_view url) {
  while (true) {
    std::string scheme;
    size_t i = 0;
    while (i < url.size() && static_cast<unsigned char>(url[i]) <= 0x20) ++i;
    for (; i < url.size(); ++i) {
      unsigned char byte = static_cast<unsigned char>(url[i]);
      if (byte == '\t' || byte == '\n' || byte == '\r') continue;
      if (!IsSchemeByte(byte)) break;
      scheme += AsciiLower(static_cast<char>(byte));
    }
    if (i >= url.size() || url[i] != ':' || scheme.empty()) return false;
    if (scheme == "javascript") return true;
    if (scheme != "view-source") return false;
    url.remove_prefix(i + 1);
  }
}

bool IsTrimmedByte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string DisplayHost(std::string_view url) {
  size_t separator = url.find("://");
  if (separator == std::string_view::npos) return std::string(url);
  std::string_view host = HostOf(url.substr(separator + 3));
  if (host.starts_with("www.")) host.remove_prefix(4);
  return std::string(host);
}

std::string ResolveUserInput(std::string_view text, std::string_view search_template) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsTrimmedByte(text[begin])) ++begin;
  while (end > begin && IsTrimmedByte(text[end - 1])) --end;
  std::string_view trimmed = text.substr(begin, end - begin);
  if (trimmed.empty()) return {};

  auto search = [&] { return SearchTemplateUrl(search_template, trimmed); };

  if (trimmed.find_first_of(" \t") != std::string_view::npos) return search();

  size_t colon = trimmed.find(':');
  if (colon != std::string_view::npos && colon >= 1) {
    std::string_view prefix = trimmed.substr(0, colon);
    bool scheme_like = true;
    for (char c : prefix) scheme_like = scheme_like && IsSchemeByte(static_cast<unsigned char>(c));
    if (scheme_like) {
      std::string scheme = AsciiLowered(prefix);
      bool known = false;
      for (std::string_view row : kKnown) known = known || scheme == row;
      if (known || trimmed.substr(colon + 1).starts_with("//")) {
        // A script URL typed into the address bar would run in the page that
        // is open, which is how pasted "javascript:" links steal sessions.
        if (NamesScriptScheme(trimmed)) return search();
        return std::string(trimmed);
      }
    }
  }

  std::string_view host = HostOf(trimmed);
  if (host.empty()) return search();
  std::string lowered_host = AsciiLowered(host);
  bool names_host = lowered_host == "localhost" || IsDottedQuad(lowered_host) ||
                    lowered_host.starts_with("[") || LooksLikeDomainName(lowered_host);
  if (!names_host) return search();

  std::string url = IsLocalOrLiteralHost(lowered_host) ? "http://" : "https://";
  url += trimmed;
  return url;
}

}  // namespace zelto::core
