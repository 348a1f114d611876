// Splitting text at a separator byte, for the model layer's small parsers.
#pragma once

#include <string_view>
#include <vector>

namespace zelto::core {

// Every piece between separators, empty ones included: "" gives one empty
// piece and "1..2" gives "1", "" and "2". The pieces point into `text`.
inline std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (true) {
    size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace zelto::core
