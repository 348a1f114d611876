/*
 * Checks the writer that turns state into JSON text while noting where its members and records
 * lie, and the patch computed from two such snapshots. A helper feeds parsed documents to the
 * writer, and the tests compare its text and spans with what the JSON library prints. Patches are
 * compared as whole strings, so the order of their keys and items counts too.
 */
#include "core/state_snapshot.h"

#include <gtest/gtest.h>

#include <string>

#include "core/json.h"

namespace zelto::core {
namespace {

// A document written as the browser writes its state: arrays of records
// with ids as lists, everything else as plain members.
StateSnapshot Snapshot(const json::Value& doc) {
  StateDocumentWriter writer(256);
  for (const auto& [key, value] : doc.items()) {
    // The first element decides for the whole array. It may be read only once the array is known
    // to have one, so the test for empty has to come before it; an empty array is written as a
    // plain member.
    const bool records = value.is_array() && !value.empty() && value[0].is_object() && value[0].contains("id");
    if (!records) {
      writer.Member(key, value);
      continue;
    }
    writer.BeginList(key);
    for (const json::Value& record : value) {
      writer.BeginRecord(json::Str(record, "id"));
      for (const auto& [name, member] : record.items()) {
        // The id is written here like the other fields. BeginRecord takes it for the index of
        // elements and puts nothing into the text for it.
        writer.out().Key(name);
        writer.out().Value(member);
      }
      writer.EndRecord();
    }
    writer.EndList();
  }
  return writer.Finish();
}

const json::Value kBase = json::Parse(R"({
  "activeTabId": "b",
  "settings": {"theme": "plain"},
  "tabs": [{"id": "a", "title": "A"}, {"id": "b", "title": "B"}, {"id": "c", "title": "C"}]
})");

TEST(StateSnapshotTest, WritesTheLibrarysBytesAndNotesEverySpan) {
  const StateSnapshot snapshot = Snapshot(kBase);
  EXPECT_EQ(snapshot.text, kBase.dump());
  ASSERT_EQ(snapshot.members.size(), 3u);
  // A span covers the value with its quotes or braces, but not its key.
  EXPECT_EQ(snapshot.Text(snapshot.members[0].value), "\"b\"");
  EXPECT_EQ(snapshot.Text(snapshot.members[1].value), R"({"theme":"plain"})");
  const StateSnapshot::Member& tabs = snapshot.members[2];
  // The tabs went through BeginList, so the member is keyed and its records have their own ids and
  // spans beside the span of the whole list.
  EXPECT_TRUE(tabs.keyed);
  ASSERT_EQ(tabs.elements.size(), 3u);
  EXPECT_EQ(tabs.elements[1].id, "b");
  EXPECT_EQ(snapshot.Text(tabs.elements[1].span), R"({"id":"b","title":"B"})");
  EXPECT_EQ(snapshot.Text(tabs.value), kBase["tabs"].dump());
}

TEST(StateSnapshotTest, PatchCarriesOnlyWhatChanged) {
  struct Case {
    const char* name;
    const char* change;  // a JSON merge patch over kBase
    const char* patch;
  };
  // No change gives an empty string, not an empty patch object. A changed record is sent whole
  // under "items". "order" is added only when the sequence of ids changes, so a pure move has no
  // items, and a removed record shows only by its absence: with b gone and d new, "items" holds d
  // and "order" is a, d, c. A list that is emptied or has the same id twice cannot be patched by
  // id and is sent whole under "members".
  const Case cases[] = {
      {"nothing", R"({})", ""},
      {"one record", R"({"tabs": [{"id": "a", "title": "A"}, {"id": "b", "title": "Bee"}, {"id": "c", "title": "C"}]})",
       R"({"lists":{"tabs":{"items":[{"id":"b","title":"Bee"}]}},"members":{},"removed":[]})"},
      {"moved", R"({"tabs": [{"id": "c", "title": "C"}, {"id": "a", "title": "A"}, {"id": "b", "title": "B"}]})",
       R"({"lists":{"tabs":{"items":[],"order":["c","a","b"]}},"members":{},"removed":[]})"},
      {"added and removed",
       R"({"tabs": [{"id": "a", "title": "A"}, {"id": "d", "title": "D"}, {"id": "c", "title": "C"}]})",
       R"({"lists":{"tabs":{"items":[{"id":"d","title":"D"}],"order":["a","d","c"]}},"members":{},"removed":[]})"},
      {"members", R"({"activeTabId": "c", "settings": {"theme": "dusk"}})",
       R"({"lists":{},"members":{"activeTabId":"c","settings":{"theme":"dusk"}},"removed":[]})"},
      {"member gone and new", R"({"settings": null, "update": {"state": "idle"}})",
       R"({"lists":{},"members":{"update":{"state":"idle"}},"removed":["settings"]})"},
      {"list emptied", R"({"tabs": []})", R"({"lists":{},"members":{"tabs":[]},"removed":[]})"},
      {"ids shared", R"({"tabs": [{"id": "a", "title": "A"}, {"id": "a", "title": "B"}]})",
       R"({"lists":{},"members":{"tabs":[{"id":"a","title":"A"},{"id":"a","title":"B"}]},"removed":[]})"},
      {"quotes in ids", R"({"tabs": [{"id": "a\"", "title": "A"}]})",
       R"({"lists":{"tabs":{"items":[{"id":"a\"","title":"A"}],"order":["a\""]}},"members":{},"removed":[]})"},
  };
  for (const Case& c : cases) {
    json::Value after = kBase;
    // A merge patch replaces arrays as a whole and deletes a member set to null, so cases spell
    // out the full tab list and can make "settings" vanish.
    after.merge_patch(json::Parse(c.change));
    EXPECT_EQ(StatePatch(Snapshot(kBase), Snapshot(after)), c.patch) << c.name;
  }
}

}  // namespace
}  // namespace zelto::core
