/*
 * Checks reference ownership in GObjectPtr and the life of a handler in SignalConnection on real
 * GObjects. A weak pointer, which GObject sets to null when the object goes, shows the end of an
 * object without holding a reference.
 */
#include "engine/gobject_ptr.h"

#include <gtest/gtest.h>

#include <utility>

namespace zelto::engine {
namespace {

// Counts the emissions of GObject's "notify" signal.
void CountNotify(GObject*, GParamSpec*, gpointer data) { ++*static_cast<int*>(data); }

TEST(GObjectPtr, OwnsExactlyOneReference) {
  GObject* raw = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  GObject* watched = raw;
  g_object_add_weak_pointer(raw, reinterpret_cast<gpointer*>(&watched));
  {
    auto owner = Adopt(raw);
    auto copy = owner;
    auto retained = Retain(raw);
    GObjectPtr<GObject> moved = std::move(copy);
    EXPECT_FALSE(copy);
    EXPECT_EQ(moved.get(), raw);
    // Three holders with one reference each: "owner", "retained" and "moved". Adopt takes over the
    // reference from g_object_new without adding one, and the move passes on that of "copy".
    EXPECT_EQ(raw->ref_count, 3u);
  }
  EXPECT_EQ(watched, nullptr);
}

TEST(GObjectPtr, AdoptingANewFloatingObjectSinksIt) {
  GObject* raw = G_OBJECT(g_object_new(G_TYPE_INITIALLY_UNOWNED, nullptr));
  ASSERT_TRUE(g_object_is_floating(raw));
  GObject* watched = raw;
  g_object_add_weak_pointer(raw, reinterpret_cast<gpointer*>(&watched));
  {
    auto owner = Adopt(raw);
    EXPECT_FALSE(g_object_is_floating(raw));
    // Sinking turns the floating reference into the owned one, so the count stays at 1.
    EXPECT_EQ(raw->ref_count, 1u);
  }
  EXPECT_EQ(watched, nullptr);
}

TEST(SignalConnection, DisconnectsWhenItGoesAndSurvivesItsObject) {
  auto object = Adopt(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)));
  GParamSpec* pspec = g_param_spec_int("x", nullptr, nullptr, 0, 1, 0, G_PARAM_READWRITE);
  // A new param spec is floating as well; sinking it makes the test its owner until the unref at
  // the end.
  g_param_spec_ref_sink(pspec);
  auto emit = [&] { g_signal_emit_by_name(object.get(), "notify", pspec); };
  int notified = 0;
  {
    auto connection = SignalConnection::Connect(object.get(), "notify", G_CALLBACK(&CountNotify), &notified);
    SignalConnection moved = std::move(connection);
    emit();
    EXPECT_TRUE(moved.connected());
  }
  // The connection ended with the block, so this emission must not be counted.
  emit();
  EXPECT_EQ(notified, 1);

  auto connection = SignalConnection::Connect(object.get(), "notify", G_CALLBACK(&CountNotify), &notified);
  object.reset();
  // The object goes first here. The connection has to notice, and Disconnect must then leave the
  // dead object alone.
  EXPECT_FALSE(connection.connected());
  connection.Disconnect();
  g_param_spec_unref(pspec);
}

}  // namespace
}  // namespace zelto::engine
