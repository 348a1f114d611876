// Base64 and SHA-256, for proxy share links, subscriptions, extension
// packages and extension ids.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelto::core {

// Standard-alphabet Base64 with "=" padding and no line breaks.
std::string Base64Encode(std::string_view bytes);

// Decodes the standard and the URL-safe alphabet at once. Padding is optional
// and the first "=" ends the input; any other character outside both
// alphabets, white space included, gives nothing. Left-over bits that do not
// fill a byte are dropped.
std::optional<std::string> Base64UrlDecode(std::string_view text);

// The 32 raw bytes of the SHA-256 digest of `bytes`.
std::string Sha256(std::string_view bytes);

// SHA-256 over data that arrives in pieces (a file read in chunks).
class Sha256Hasher {
 public:
  Sha256Hasher();
  void Update(std::string_view bytes);
  // The 32 raw digest bytes; the hasher is spent afterwards.
  std::string Finish();

 private:
  std::array<uint32_t, 8> state_;
  std::array<unsigned char, 64> block_{};
  size_t buffered_ = 0;
  uint64_t total_bytes_ = 0;
};

// Lowercase hexadecimal text of `bytes` (two digits a byte).
std::string HexEncode(std::string_view bytes);

}  // namespace zelto::core
