/*
 * Turns loosely written text from links, headers, query strings and JSON members into strict
 * strings and numbers. The functions share no state and can be called in any order; each reports
 * bad input through its result, as an empty text, a zero, a fallback, false or nullopt. UrlDecode
 * and PercentDecode are two settings of one decoder, and LeadingInt does the digit reading for
 * both ParseHostPort and ParseIntFlexible. Case changes touch ASCII letters only in Upper, so
 * UTF-8 text passes through it unharmed.
 */
#include "core/proxy_text.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "core/ascii.h"
#include "core/codec.h"

namespace zelto::core::proxy_text {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Decode(std::string_view text, bool plus_is_blank) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // A malformed or cut-off escape such as "%zz" or "%4" is kept literally. Decoded bytes are not
    // scanned again, so "%2541" becomes "%41" and not "A".
    if (c == '%' && i + 2 < text.size()) {
      int high = HexValue(text[i + 1]);
      int low = HexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += (plus_is_blank && c == '+') ? ' ' : c;
  }
  return out;
}

constexpr int32_t ClampToInt32(int64_t value) {
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

}  // namespace

// The result is a view into the caller's text and must not outlive it.
std::string_view Trim(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

std::string Lower(std::string_view text) { return AsciiLowered(text); }

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string Unquote(std::string_view text) {
  std::string_view trimmed = Trim(text);
  // The length test keeps a lone quote from matching itself. One pair is removed, and blanks
  // inside it are kept.
  if (trimmed.size() >= 2 && (trimmed.front() == '"' || trimmed.front() == '\'') &&
      trimmed.back() == trimmed.front()) {
    trimmed = trimmed.substr(1, trimmed.size() - 2);
  }
  return std::string(trimmed);
}

std::string UrlDecode(std::string_view text) { return Decode(text, /*plus_is_blank=*/true); }

std::string UrlEncode(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // Three bytes per input byte is the worst case, when everything is escaped.
  out.reserve(text.size() * 3);
  for (char c : text) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_' || c == '~';
    if (plain) {
      out += c;
    } else {
      // Without the unsigned cast a byte above 7F could be negative, and the shift would index
      // before the digit table.
      auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kDigits[byte >> 4];
      out += kDigits[byte & 0xF];
    }
  }
  return out;
}

// Leaves '+' alone, for text where it is a real character; UrlDecode would turn "a+b" into "a b".
std::string PercentDecode(std::string_view text) { return Decode(text, /*plus_is_blank=*/false); }

std::map<std::string, std::string> ParseQuery(std::string_view query) {
  std::map<std::string, std::string> result;
  // Splitting comes before decoding, so an escaped "%26" stays inside its value. Keys are
  // lower-cased, and the last of a repeated key wins.
  for (std::string_view piece : Split(query, '&')) {
    if (!piece.empty()) {
      size_t equals = piece.find('=');
      if (equals == std::string_view::npos) {
        // A bare key counts as switched on: "1" is a word that Truthy accepts.
        result.insert_or_assign(Lower(piece), std::string(1, '1'));
      } else {
        result.insert_or_assign(Lower(piece.substr(0, equals)), UrlDecode(piece.substr(equals + 1)));
      }
    }
  }
  return result;
}

// host and port are written only on success, so a caller's earlier values survive a false return.
bool ParseHostPort(std::string_view text, std::string& host, int32_t& port) {
  std::string_view trimmed = Trim(text);
  if (trimmed.empty()) return false;
  std::string_view host_text;
  std::string_view port_text;
  if (trimmed.front() == '[') {
    // A bracketed address must be followed by ":port"; without this test
    // "[::1]" would split at its inner colon and read as host "[:" port 1.
    size_t close = trimmed.find(']');
    if (close == std::string_view::npos || close + 1 >= trimmed.size() || trimmed[close + 1] != ':') {
      return false;
    }
    // The brackets are dropped: "[::1]:443" gives host "::1" and port 443.
    host_text = trimmed.substr(1, close - 1);
    port_text = trimmed.substr(close + 2);
  } else {
    size_t colon = trimmed.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    host_text = trimmed.substr(0, colon);
    port_text = trimmed.substr(colon + 1);
  }
  // LeadingInt would accept a blank or a sign, so the first character is checked here. Text after
  // the digits is ignored, and "443/x" reads as 443.
  if (host_text.empty() || port_text.empty() || port_text.front() < '0' || port_text.front() > '9') {
    return false;
  }
  int32_t number = LeadingInt(port_text, 0);
  if (number < 1 || number > 65535) return false;
  host = std::string(host_text);
  port = number;
  return true;
}

// Blanks, line breaks and padding are removed and the standard alphabet is mapped to the URL-safe
// one, so one decoder serves both: "ab+/==" becomes "ab-_". Input with nothing left gives nullopt.
std::optional<std::string> FlexibleBase64Decode(std::string_view text) {
  std::string cleaned;
  cleaned.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case ' ': case '\t': case '\n': case '\v': case '\f': case '\r': case '=':
        break;
      case '+': cleaned += '-'; break;
      case '/': cleaned += '_'; break;
      default: cleaned += c;
    }
  }
  if (cleaned.empty()) return std::nullopt;
  return Base64UrlDecode(cleaned);
}

int32_t LeadingInt(std::string_view text, int32_t fallback) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return fallback;
  // The guard below lets the value reach roughly 1.1e13 at most, which is far beyond 32 bits yet
  // well inside 64. The final clamp therefore still sees an overflow, and negating is harmless.
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Saturate early so very long digit runs cannot overflow.
    if (value < (int64_t{1} << 40)) value = value * 10 + (text[i] - '0');
  }
  return ClampToInt32(negative ? -value : value);
}

int32_t ParseIntFlexible(const json::Value& value, const char* key, int32_t fallback) {
  const json::Value* member = json::Get(value, key);
  if (member == nullptr) return fallback;
  // Unsigned comes first because is_number_integer() is also true for it, and a value above the
  // signed 64-bit range would turn negative in get<int64_t>().
  if (member->is_number_unsigned()) {
    uint64_t number = member->get<uint64_t>();
    return number > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())
               ? std::numeric_limits<int32_t>::max()
               : static_cast<int32_t>(number);
  }
  if (member->is_number_integer()) return ClampToInt32(member->get<int64_t>());
  // Text such as "443" is accepted; text without a leading number gives 0 here, not the fallback.
  // Booleans and fractional numbers do get the fallback.
  if (member->is_string()) return LeadingInt(member->get_ref<const std::string&>(), 0);
  return fallback;
}

bool Truthy(std::string_view text) {
  std::string word = Lower(Trim(text));
  return word == "1" || word == "true" || word == "yes" || word == "tls";
}

int32_t ParseMbps(std::string_view text) {
  std::string lowered = Lower(Trim(text));
  double value = 0;
  // from_chars, unlike strtod, ignores the process locale, which GTK sets
  // from the environment (a German locale would read "1.5" as 1).
  auto [end, error] = std::from_chars(lowered.data(), lowered.data() + lowered.size(), value);
  // Written as a negated comparison so that NaN is refused along with zero and negatives.
  if (error != std::errc() || !(value > 0)) return 0;
  // The order matters: "mbps" also contains "bps", so "mb" must be recognised first or 100 Mbps
  // would be divided by a million. "1.5 gbps" gives 1500, "2000000 bps" gives 2, and a bare number
  // is already Mbit/s.
  if (lowered.find('g') != std::string::npos) {
    value *= 1000;
  } else if (lowered.find('k') != std::string::npos) {
    value /= 1000;
  } else if (lowered.find("mb") != std::string::npos) {
    // Already in Mbit/s.
  } else if (lowered.find("bps") != std::string::npos) {
    value /= 1000000;
  }
  // Zero is the result for unreadable input, so a real but tiny rate such as "500 kbps" is raised
  // to 1.
  if (value < 1) return 1;
  // Converting a double outside the int32 range is undefined, hence the cap before the cast.
  if (value >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
    return std::numeric_limits<int32_t>::max();
  }
  return static_cast<int32_t>(value);
}

// An empty result means the plugin is not supported, and NodeFromSingBoxJson drops the node on it.
std::string NormalizeSsPlugin(std::string_view text) {
  std::string name = Lower(Trim(text));
  if (name == "obfs" || name == "obfs-local" || name == "simple-obfs") return "obfs-local";
  if (name == "v2ray-plugin") return "v2ray-plugin";
  return {};
}

std::string FlowList(std::string_view text) {
  std::string_view rest = Trim(text);
  if (rest.size() >= 2 && rest.front() == '[' && rest.back() == ']') {
    rest = rest.substr(1, rest.size() - 2);
  }
  std::string joined;
  for (std::string_view piece : Split(rest, ',')) {
    // Unquote also trims, so "[h2, 'http/1.1']" becomes "h2,http/1.1"; empty items vanish and
    // leave no doubled comma.
    std::string item = Unquote(piece);
    if (!item.empty()) {
      if (!joined.empty()) joined += ',';
      joined += item;
    }
  }
  return joined;
}

}  // namespace zelto::core::proxy_text
