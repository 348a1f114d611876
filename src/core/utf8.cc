#include "core/utf8.h"

namespace zelto::core {
namespace {

// The length of the well-formed UTF-8 sequence at `i`, or 0 when the bytes
// there do not start one; `valid` receives how many of its bytes were fine,
// so that the maximal ill-formed prefix becomes one replacement character.
size_t Utf8SequenceLength(std::string_view text, size_t i, size_t& valid) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  valid = 1;
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  for (size_t k = 1; k < length; ++k) {
    if (i + k >= text.size()) return 0;
    const unsigned char next = byte(i + k);
    const unsigned char min = k == 1 ? low : 0x80;
    const unsigned char max = k == 1 ? high : 0xBF;
    if (next < min || next > max) return 0;
    ++valid;
  }
  return length;
}

}  // namespace

std::string WithValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t valid = 0;
    size_t length = Utf8SequenceLength(text, i, valid);
    if (length > 0) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out.append("\xEF\xBF\xBD");
      i += valid;
    }
  }
  return out;
}

size_t Utf8LengthAt(std::string_view text, size_t i) {
  size_t valid = 0;
  return Utf8SequenceLength(text, i, valid);
}

bool IsValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    size_t valid = 0;
    size_t length = Utf8SequenceLength(text, i, valid);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

}  // namespace zelto::core
