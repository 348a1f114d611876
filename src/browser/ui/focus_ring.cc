/*
 * Moves keyboard focus between regions with three parts: a GtkBox subclass that intercepts Tab
 * moves, index arithmetic for the ring, and a script that focuses a page's edge control. The box's
 * focus handler calls the stored callback, which is expected to choose a region and place the
 * focus; a false answer falls through to GtkBox.
 */
#include "browser/ui/focus_ring.h"

#include <string>

namespace zelto {
namespace {

constexpr char kFocusWorld[] = "tarvok-focus-ring";
constexpr char kOnTabKey[] = "zelto-focus-ring";

// The order a Tab key walks in WebKit: controls with a positive tabindex
// first, by that index, then the rest in document order; disabled, hidden
// and inert ones are passed over. A radio group is one stop, at its checked
// button if it has one.
constexpr char kFocusEdgeScript[] = R"JS(
(() => {
  const selector = 'a[href],area[href],button,input,select,textarea,iframe,summary,[tabindex],' +
    '[contenteditable=""],[contenteditable="true"],audio[controls],video[controls]';
  const shown = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
  const stops = [...document.querySelectorAll(selector)].filter((el) => el.tabIndex >= 0 && !el.disabled &&
    el.type !== 'hidden' && !el.closest('[inert]') && shown(el) &&
    !(el.type === 'radio' && el.name && !el.checked &&
      [...document.getElementsByName(el.name)].some((other) => other.type === 'radio' && other.checked)));
  const order = [...stops.filter((el) => el.tabIndex > 0).sort((a, b) => a.tabIndex - b.tabIndex),
                 ...stops.filter((el) => el.tabIndex === 0)];
  const target = LAST ? order[order.length - 1] : order[0];
  if (!target) {
    if (document.activeElement && document.activeElement !== document.body) document.activeElement.blur();
    return false;
  }
  target.focus({ focusVisible: true });
  return true;
})();
)JS";

struct FocusRingBox {
  GtkBox parent_instance;
};

struct FocusRingBoxClass {
  GtkBoxClass parent_class;
};

// The macro also defines focus_ring_box_parent_class, which the focus handler needs to reach
// GtkBox's own behaviour.
G_DEFINE_TYPE(FocusRingBox, focus_ring_box, GTK_TYPE_BOX)

gboolean FocusRingBoxFocus(GtkWidget* widget, GtkDirectionType direction) {
  // The callback lives as object data on the box, so the instance struct needs no C++ member that
  // GObject would not construct or destroy.
  auto* on_tab = static_cast<std::function<bool(RingDirection)>*>(g_object_get_data(G_OBJECT(widget), kOnTabKey));
  if (on_tab && (direction == GTK_DIR_TAB_FORWARD || direction == GTK_DIR_TAB_BACKWARD) &&
      (*on_tab)(direction == GTK_DIR_TAB_FORWARD ? RingDirection::kForward : RingDirection::kBackward)) {
    return TRUE;
  }
  return GTK_WIDGET_CLASS(focus_ring_box_parent_class)->focus(widget, direction);
}

void focus_ring_box_class_init(FocusRingBoxClass* box_class) { GTK_WIDGET_CLASS(box_class)->focus = &FocusRingBoxFocus; }

void focus_ring_box_init(FocusRingBox*) {}

}  // namespace

std::optional<size_t> NextRingRegion(size_t count, std::optional<size_t> current, RingDirection direction) {
  if (count == 0) return std::nullopt;
  const bool forward = direction == RingDirection::kForward;
  // A stale index, such as 3 when 3 regions are left, is treated as no current region. The empty
  // case has returned by now, so count - 1 cannot wrap.
  if (!current || *current >= count) return forward ? 0 : count - 1;
  // Going back adds count before subtracting, because size_t cannot go below zero: from 0 of 3 it
  // gives (0 + 3 - 1) % 3 = 2.
  return forward ? (*current + 1) % count : (*current + count - 1) % count;
}

GtkWidget* NewFocusRingBox(std::function<bool(RingDirection)> on_tab) {
  GtkWidget* box = GTK_WIDGET(g_object_new(focus_ring_box_get_type(), "orientation", GTK_ORIENTATION_VERTICAL, nullptr));
  // The box owns this copy of the callback; GObject runs the deleter when the box is finalized or
  // the key is set again.
  g_object_set_data_full(G_OBJECT(box), kOnTabKey, new std::function<bool(RingDirection)>(std::move(on_tab)),
                         +[](gpointer data) { delete static_cast<std::function<bool(RingDirection)>*>(data); });
  return box;
}

void FocusEdgeControl(WebKitWebView* view, RingDirection direction) {
  if (!view) return;
  std::string script = kFocusEdgeScript;
  const std::string marker = "LAST";
  // Replaces the first "LAST" in the script, so that word must not appear earlier in its text. If
  // it were gone, find would return npos and replace would throw.
  script.replace(script.find(marker), marker.size(), direction == RingDirection::kBackward ? "true" : "false");
  // The call does not wait: without a completion callback, the script's true or false result is
  // not reported back.
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, kFocusWorld, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace zelto
