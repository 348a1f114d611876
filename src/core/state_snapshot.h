// The state document as it was written, with where each top-level member
// and each element of its long lists (records with an id) lie in the text,
// so that two documents can be compared piece by piece and a page that holds
// the first can be sent only what changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/json_writer.h"

namespace zelto::core {

struct StateSnapshot {
  struct Span {
    size_t begin = 0;
    size_t end = 0;
  };
  struct Element {
    std::string id;
    Span span;
  };
  struct Member {
    std::string key;
    Span value;
    // A list of records, each with its id; its elements are listed.
    bool keyed = false;
    std::vector<Element> elements;
  };

  std::string text;
  std::vector<Member> members;

  std::string_view Text(Span span) const { return std::string_view(text).substr(span.begin, span.end - span.begin); }
};

// Writes a compact document object member by member and notes the spans.
// Members come in the order given; the text is what JsonTextWriter writes.
class StateDocumentWriter {
 public:
  explicit StateDocumentWriter(size_t reserve);

  void Member(std::string_view key, const json::Value& value);
  void Member(std::string_view key, std::string_view text);
  void Member(std::string_view key, const std::string& text) { Member(key, std::string_view(text)); }
  void Member(std::string_view key, const char* text) { Member(key, std::string_view(text)); }
  void Member(std::string_view key, bool value);
  void Member(std::string_view key, int64_t value);

  // A list of records: BeginList, then for each record BeginRecord (which
  // opens its object), its members through out(), EndRecord; then EndList.
  void BeginList(std::string_view key);
  void BeginRecord(std::string_view id);
  void EndRecord();
  void EndList();
  JsonTextWriter& out() { return out_; }

  StateSnapshot Finish();

 private:
  void BeginMember(std::string_view key);
  void EndMember();

  StateSnapshot snapshot_;
  JsonTextWriter out_;
};

// What turns the page's copy of `before` into `after`, as JSON text:
//   {"lists": {key: {"items": [record...], "order": [id...]}},
//    "members": {key: value...}, "removed": [key...]}
// "items" are the records that are new or changed; "order" comes only when
// the ids of the list are no longer the same sequence, and then the ids must
// be distinct, or the list is sent whole among "members". Records carry
// their id as their "id" member. Empty when nothing changed.
std::string StatePatch(const StateSnapshot& before, const StateSnapshot& after);

}  // namespace zelto::core
