/*
 * Writes a JSON document while recording where its members and list records lie, then compares two
 * such documents by those spans to build a patch. The writer's calls must be properly nested,
 * since each closing call completes the member or record added last. StatePatch copies unparsed
 * slices of the newer text into the patch, choosing for each changed member between single records
 * and the whole value.
 */
#include "core/state_snapshot.h"

#include <unordered_map>
#include <utility>

namespace zelto::core {

// The writer appends to snapshot_.text, so snapshot_ must stay declared before out_, as members
// are initialised in order of declaration.
StateDocumentWriter::StateDocumentWriter(size_t reserve) : out_(snapshot_.text, -1) {
  snapshot_.text.reserve(reserve);
  out_.BeginObject();
}

// The span starts after the key has been written and so covers the value alone. StatePatch writes
// the key again itself.
void StateDocumentWriter::BeginMember(std::string_view key) {
  out_.Key(key);
  StateSnapshot::Member member;
  member.key = std::string(key);
  member.value.begin = snapshot_.text.size();
  snapshot_.members.push_back(std::move(member));
}

void StateDocumentWriter::EndMember() { snapshot_.members.back().value.end = snapshot_.text.size(); }

void StateDocumentWriter::Member(std::string_view key, const json::Value& value) {
  BeginMember(key);
  out_.Value(value);
  EndMember();
}

void StateDocumentWriter::Member(std::string_view key, std::string_view text) {
  BeginMember(key);
  out_.String(text);
  EndMember();
}

void StateDocumentWriter::Member(std::string_view key, bool value) {
  BeginMember(key);
  out_.Bool(value);
  EndMember();
}

void StateDocumentWriter::Member(std::string_view key, int64_t value) {
  BeginMember(key);
  out_.Int(value);
  EndMember();
}

// An empty list is marked keyed too, so records added later can be sent as items.
void StateDocumentWriter::BeginList(std::string_view key) {
  BeginMember(key);
  snapshot_.members.back().keyed = true;
  out_.BeginArray();
}

void StateDocumentWriter::BeginRecord(std::string_view id) {
  out_.BeginObject();
  // The separator before the record is not part of it: its text starts at
  // the brace just written.
  snapshot_.members.back().elements.push_back({std::string(id), {snapshot_.text.size() - 1, 0}});
}

// The closing brace is written first so that the span includes it; until then the record's end is
// the placeholder 0.
void StateDocumentWriter::EndRecord() {
  out_.EndObject();
  snapshot_.members.back().elements.back().span.end = snapshot_.text.size();
}

void StateDocumentWriter::EndList() {
  out_.EndArray();
  EndMember();
}

// Call this once, last: it closes the document and moves the snapshot out of the writer. The spans
// are offsets, so they stay correct when the text moves.
StateSnapshot StateDocumentWriter::Finish() {
  out_.EndObject();
  return std::move(snapshot_);
}

namespace {

using Records = std::unordered_map<std::string_view, std::string_view>;

// The list's records by id; false when two records share an id.
bool IndexRecords(const StateSnapshot& snapshot, const StateSnapshot::Member& member, Records& out) {
  out.reserve(member.elements.size());
  for (const StateSnapshot::Element& element : member.elements) {
    // The views point into the snapshot, which must outlive the map. On a repeated id the map is
    // left incomplete, and StatePatch then sends the whole list.
    if (!out.emplace(element.id, snapshot.Text(element.span)).second) return false;
  }
  return true;
}

bool SameIds(const StateSnapshot::Member& a, const StateSnapshot::Member& b) {
  if (a.elements.size() != b.elements.size()) return false;
  for (size_t i = 0; i < a.elements.size(); ++i) {
    if (a.elements[i].id != b.elements[i].id) return false;
  }
  return true;
}

// Starts the next member of an object being written by hand.
void Separate(std::string& out, bool& first) {
  if (!first) out += ',';
  first = false;
}

}  // namespace

// Members found in `after` are taken out of old_members, so what remains at the end was removed.
std::string StatePatch(const StateSnapshot& before, const StateSnapshot& after) {
  std::unordered_map<std::string_view, const StateSnapshot::Member*> old_members;
  old_members.reserve(before.members.size());
  for (const StateSnapshot::Member& member : before.members) old_members.emplace(member.key, &member);

  std::string lists;
  std::string members;
  bool first_list = true;
  bool first_member = true;
  for (const StateSnapshot::Member& member : after.members) {
    const auto found = old_members.find(member.key);
    const StateSnapshot::Member* old = found == old_members.end() ? nullptr : found->second;
    // This must come before the equality test below, or unchanged members would be reported as
    // removed. `old` stays valid because it points into `before`, not into the map.
    if (old) old_members.erase(found);
    const std::string_view value = after.Text(member.value);
    if (old && before.Text(old->value) == value) continue;

    // The usual case is the same records in the same order, compared in
    // place. (The page refuses a patch that touches a record whose id is not
    // its own alone, and asks for the whole document.) Otherwise records are
    // matched by id, which must then be distinct.
    const bool both_lists = old && old->keyed && member.keyed;
    const bool same_ids = both_lists && SameIds(*old, member);
    Records old_records;
    Records new_records;
    // The indexes are built only when the id sequences differ. New members, plain values and lists
    // with repeated ids are sent whole.
    if (!same_ids && !(both_lists && IndexRecords(before, *old, old_records) &&
                       IndexRecords(after, member, new_records))) {
      Separate(members, first_member);
      AppendJsonString(members, member.key);
      members += ':';
      members += value;
      continue;
    }
    Separate(lists, first_list);
    // If records a, b become a changed b and a new c, "items" holds b and c and "order" is
    // ["b","c"]; a goes by its absence from "order". A pure reordering gives empty "items" with an
    // "order".
    AppendJsonString(lists, member.key);
    lists += ":{\"items\":[";
    bool first_item = true;
    for (size_t i = 0; i < member.elements.size(); ++i) {
      const StateSnapshot::Element& element = member.elements[i];
      const std::string_view text = after.Text(element.span);
      if (same_ids) {
        if (before.Text(old->elements[i].span) == text) continue;
      } else {
        const auto kept = old_records.find(element.id);
        if (kept != old_records.end() && kept->second == text) continue;
      }
      Separate(lists, first_item);
      lists += text;
    }
    lists += ']';
    if (!same_ids) {
      lists += ",\"order\":[";
      bool first_id = true;
      for (const StateSnapshot::Element& element : member.elements) {
        Separate(lists, first_id);
        AppendJsonString(lists, element.id);
      }
      lists += ']';
    }
    lists += '}';
  }

  std::string removed;
  bool first_removed = true;
  // Walking `before` instead of the map gives the removed keys a stable order, which an
  // unordered_map does not promise.
  for (const StateSnapshot::Member& member : before.members) {
    if (!old_members.count(member.key)) continue;
    Separate(removed, first_removed);
    AppendJsonString(removed, member.key);
  }

  // A different order of otherwise equal members also ends here, as members are compared by key.
  if (lists.empty() && members.empty() && removed.empty()) return {};
  std::string patch;
  // The fixed text around the three parts takes 10 + 13 + 13 + 2 = 38 bytes, so 40 is enough to
  // avoid growing the string.
  patch.reserve(lists.size() + members.size() + removed.size() + 40);
  patch += "{\"lists\":{";
  patch += lists;
  patch += "},\"members\":{";
  patch += members;
  patch += "},\"removed\":[";
  patch += removed;
  patch += "]}";
  return patch;
}

}  // namespace zelto::core
