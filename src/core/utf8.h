// Ill-formed UTF-8 in the documents the browser reads: a stray byte in one
// string must not make the whole file unreadable.
#pragma once

#include <string>
#include <string_view>

namespace zelto::core {

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD (the
// maximal ill-formed prefix becoming one replacement character), the same
// repair the JSON writer applies; well-formed text comes back unchanged.
std::string WithValidUtf8(std::string_view text);

bool IsValidUtf8(std::string_view text);

// The length of the well-formed UTF-8 sequence that starts at `i`, or 0
// when the bytes there do not start one.
size_t Utf8LengthAt(std::string_view text, size_t i);

}  // namespace zelto::core
