// JSON text written straight into a string, without building a document
// first: the same bytes nlohmann's dump gives with ensure_ascii off and
// invalid UTF-8 replaced, pretty (an indent of `indent` spaces) or compact
// (indent -1). Keys are written in the order given; callers that need sorted
// keys give them sorted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace zelto::core {

class JsonTextWriter {
 public:
  JsonTextWriter(std::string& out, int indent) : out_(out), indent_(indent) {}

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view key);
  void String(std::string_view text);
  void Int(int64_t value);
  void Bool(bool value);
  // Any value, written through the document library at the current depth.
  void Value(const json::Value& value);

  // Key and value in one.
  void Member(std::string_view key, std::string_view text) {
    Key(key);
    String(text);
  }
  void Member(std::string_view key, const char* text) { Member(key, std::string_view(text)); }
  void Member(std::string_view key, bool value) {
    Key(key);
    Bool(value);
  }
  void Member(std::string_view key, int64_t value) {
    Key(key);
    Int(value);
  }

 private:
  struct Level {
    bool object;
    int count;
  };
  // Separator and line break before the next member or element.
  void BeforeItem();
  void Open(char bracket, bool object);
  void Close(char bracket);
  void NewLine(size_t depth);

  std::string& out_;
  int indent_;
  std::vector<Level> levels_;
  bool after_key_ = false;
};

// `text` as a JSON string literal, quotes included, as the writer writes it.
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace zelto::core
