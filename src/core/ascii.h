// ASCII-only letter case for protocol text (schemes, hosts, search matching),
// where the C library's locale-dependent functions would give wrong results.
#pragma once

#include <string>
#include <string_view>

namespace zelto::core {

// `c` with A to Z lowered; every other byte, UTF-8 bytes included, unchanged.
constexpr char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string AsciiLowered(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = AsciiLower(c);
  return lowered;
}

}  // namespace zelto::core
