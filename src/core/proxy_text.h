// Text functions shared by the proxy model's readers and writers. Everything
// works on bytes; case folding touches ASCII letters only, so UTF-8 names and
// keys pass through unchanged.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/split.h"

namespace zelto::core::proxy_text {

// Without spaces, tabs, carriage returns and line feeds at both ends.
std::string_view Trim(std::string_view text);

std::string Lower(std::string_view text);
std::string Upper(std::string_view text);

// Trimmed, then one pair of matching enclosing quotes (" or ') removed. No
// escapes are interpreted.
std::string Unquote(std::string_view text);

// "%XX" becomes that byte and "+" a blank; anything else, a stray "%"
// included, passes through.
std::string UrlDecode(std::string_view text);

// Percent-encoding for share links: ASCII letters, digits and "-._~" stay,
// every other byte becomes "%XX" with upper-case digits.
std::string UrlEncode(std::string_view text);

// Like UrlDecode but leaves "+" alone, for text that is Base64 underneath.
std::string PercentDecode(std::string_view text);

// Query text (without "?") as a map of lower-cased key to decoded value. A
// piece without "=" has the value "1"; a later key replaces an earlier one.
std::map<std::string, std::string> ParseQuery(std::string_view query);

// "host:port" or "[v6]:port" with a port of 1 to 65535 (digits may be
// followed by other text). The unbracketed form splits at the last colon.
bool ParseHostPort(std::string_view text, std::string& host, int32_t& port);

// Base64 in either alphabet, with or without padding, with white space
// anywhere. Nothing when the text is empty or holds foreign characters.
std::optional<std::string> FlexibleBase64Decode(std::string_view text);

// The decimal number at the start of `text` (after blanks, with an optional
// sign), clamped to the 32-bit range; `fallback` when there are no digits.
int32_t LeadingInt(std::string_view text, int32_t fallback = 0);

// An integer member, or a string member read by its leading digits (0 when it
// has none); `fallback` for any other member or none. Out-of-range integers
// are clamped rather than wrapped, so 2^32 + 443 is not mistaken for 443.
int32_t ParseIntFlexible(const json::Value& value, const char* key, int32_t fallback);

// "1", "true", "yes" or "tls" in any case.
bool Truthy(std::string_view text);

// Bandwidth text such as "100 Mbps", "1 Gbps" or a bare number, in whole
// Mbit/s; at least 1 for any positive amount, 0 for none.
int32_t ParseMbps(std::string_view text);

// "obfs-local" or "v2ray-plugin" for the plugin spellings the proxy core can
// run, else empty.
std::string NormalizeSsPlugin(std::string_view text);

// A comma list, optionally bracketed with quoted items, as "a,b,c".
std::string FlowList(std::string_view text);

}  // namespace zelto::core::proxy_text
