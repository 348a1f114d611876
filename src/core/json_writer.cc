/*
 * Builds JSON text piece by piece by appending to a string. Every value and key passes through
 * BeforeItem, which uses the stack of open containers to place commas and line breaks, and
 * AppendJsonString does the quoting. Calls must nest properly: each Begin needs its End, and
 * inside an object a Key comes before each value.
 */
#include "core/json_writer.h"

#include <charconv>

#include "core/utf8.h"

namespace zelto::core {
namespace {

// Bytes a string literal cannot copy as they stand: controls, the quote,
// the backslash, and the bytes of multi-byte sequences, which are checked
// before they are copied.
constexpr bool NeedsCare(unsigned char c) { return c < 0x20 || c == '"' || c == '\\' || c >= 0x80; }

// Filled at compile time, so the scan below costs one lookup per byte.
struct CareTable {
  bool care[256];
  constexpr CareTable() : care() {
    for (int c = 0; c < 256; ++c) care[c] = NeedsCare(static_cast<unsigned char>(c));
  }
};
constexpr CareTable kCare;

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const size_t size = text.size();
  const size_t start = out.size();
  out += '"';
  // Start of the run not yet copied. For ab"c the run "ab" goes out at the quote, then the escape,
  // and "c" after the loop.
  size_t plain = 0;
  size_t i = 0;
  while (i < size) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!kCare.care[c]) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      const size_t length = Utf8LengthAt(text, i);
      if (length == 0) {
        // The document library's own repair, so the bytes stay the same.
        out.resize(start);
        // The dump brings its own quotes and covers the whole text, so the partial output is cut
        // off first and nothing is added after it.
        out += json::Value(std::string(text)).dump(-1, ' ', false, json::Value::error_handler_t::replace);
        return;
      }
      i += length;
      continue;
    }
    out.append(text.data() + plain, i - plain);
    plain = ++i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        const char escape[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        out.append(escape, sizeof escape);
      }
    }
  }
  out.append(text.data() + plain, size - plain);
  out += '"';
}

void JsonTextWriter::NewLine(size_t depth) {
  if (indent_ < 0) return;
  out_ += '\n';
  out_.append(depth * static_cast<size_t>(indent_), ' ');
}

void JsonTextWriter::BeforeItem() {
  // The key already wrote the comma and line break and was counted, so a pair counts as one item.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& level = levels_.back();
  if (level.count++ > 0) out_ += ',';
  NewLine(levels_.size());
}

void JsonTextWriter::Open(char bracket, bool object) {
  // Must run before the push, so that the new container counts as an item of its parent.
  BeforeItem();
  out_ += bracket;
  levels_.push_back({object, 0});
}

void JsonTextWriter::Close(char bracket) {
  // Needs an open container. It is popped before the line break so the bracket lines up with the
  // parent's items; an empty container stays on one line, as "[]".
  const Level level = levels_.back();
  levels_.pop_back();
  if (level.count > 0) NewLine(levels_.size());
  out_ += bracket;
}

void JsonTextWriter::BeginObject() { Open('{', true); }
void JsonTextWriter::EndObject() { Close('}'); }
void JsonTextWriter::BeginArray() { Open('[', false); }
void JsonTextWriter::EndArray() { Close(']'); }

void JsonTextWriter::Key(std::string_view key) {
  BeforeItem();
  AppendJsonString(out_, key);
  out_ += indent_ < 0 ? ":" : ": ";
  after_key_ = true;
}

void JsonTextWriter::String(std::string_view text) {
  BeforeItem();
  AppendJsonString(out_, text);
}

void JsonTextWriter::Int(int64_t value) {
  BeforeItem();
  // The longest value, the lowest int64_t, takes 20 characters. to_chars writes no terminator, so
  // the end comes from result.ptr.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, result.ptr);
}

void JsonTextWriter::Bool(bool value) {
  BeforeItem();
  out_ += value ? "true" : "false";
}

void JsonTextWriter::Value(const json::Value& value) {
  BeforeItem();
  const std::string text = value.dump(indent_, ' ', false, json::Value::error_handler_t::replace);
  if (indent_ < 0 || levels_.empty()) {
    out_ += text;
    return;
  }
  // Nested lines move in by the current depth; strings hold no raw line
  // breaks, so every one of them starts a line of the document.
  const std::string prefix(levels_.size() * static_cast<size_t>(indent_), ' ');
  // At depth 1 with an indent of 2, a line dumped with 2 spaces ends up with 4. The first line
  // gets no prefix, since BeforeItem has already placed it.
  for (char c : text) {
    out_ += c;
    if (c == '\n') out_ += prefix;
  }
}

}  // namespace zelto::core
