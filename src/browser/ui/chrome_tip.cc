/*
 * Keeps one hidden label that is styled once and then reused for each tip. Show stores the anchor
 * and text and asks the parent for a new allocation; during that layout pass the window calls
 * Allocation, which measures the label and lets PlaceChromeTip turn the anchor into a rectangle.
 */
#include "browser/ui/chrome_tip.h"

#include <algorithm>

namespace zelto {
namespace {

constexpr int kGap = 6;
constexpr int kMargin = 4;
constexpr int kMaxWidthChars = 48;

// The pages' tooltip colours (the surface and text tokens) in light and dark appearance.
constexpr char kChromeTipCss[] =
    "label.chrome-tip { font: 12px system-ui, \"Noto Sans\", \"Noto Sans CJK SC\", sans-serif;"
    " padding: 4px 8px; border-radius: 6px; background-color: #ffffff; color: #1c1c1f;"
    " border: 1px solid rgba(0,0,0,0.14); }"
    "label.chrome-tip.dark { background-color: #2a2a2e; color: #ececee; border-color: rgba(255,255,255,0.16); }";

}  // namespace

Rect PlaceChromeTip(const Rect& anchor, int tip_width, int tip_height, int window_width, int window_height) {
  Rect rect{0, 0, std::max(1, std::min(tip_width, window_width - 2 * kMargin)), std::max(1, tip_height)};
  // For a control at y 8 of height 28 and a tip 24 high, below is 8 + 28 + 6 = 42 and above is 8 -
  // 6 - 24 = -22.
  const int below = anchor.y + anchor.height + kGap;
  const int above = anchor.y - kGap - rect.height;
  // Below is also taken when above would cross the top margin, so a tip that fits on neither side
  // ends up below and is then clamped.
  rect.y = below + rect.height <= window_height - kMargin || above < kMargin ? below : above;
  // The outer max wins in a window too small for the tip: the top margin holds and the bottom is
  // cut.
  rect.y = std::max(kMargin, std::min(rect.y, window_height - kMargin - rect.height));
  const int centred = anchor.x + anchor.width / 2 - rect.width / 2;
  rect.x = std::max(kMargin, std::min(centred, window_width - kMargin - rect.width));
  return rect;
}

ChromeTip::ChromeTip() {
  GtkWidget* label = gtk_label_new("");
  label_ = engine::Retain(label);
  gtk_label_set_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(label), kMaxWidthChars);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_widget_add_css_class(label, "chrome-tip");
  gtk_widget_set_can_target(label, FALSE);
  gtk_widget_set_can_focus(label, FALSE);
  style_ = engine::Adopt(gtk_css_provider_new());
  gtk_css_provider_load_from_data(style_.get(), kChromeTipCss, -1);
  // A provider added to one widget's style context styles that widget alone, so the rules do not
  // reach other labels.
  gtk_style_context_add_provider(gtk_widget_get_style_context(label), GTK_STYLE_PROVIDER(style_.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  gtk_widget_set_visible(label, FALSE);
}

void ChromeTip::Show(const std::string& text, const Rect& anchor, bool dark) {
  anchor_ = anchor;
  if (dark) {
    gtk_widget_add_css_class(label_.get(), "dark");
  } else {
    gtk_widget_remove_css_class(label_.get(), "dark");
  }
  gtk_label_set_text(GTK_LABEL(label_.get()), text.c_str());
  gtk_widget_set_visible(label_.get(), TRUE);
  // A tip that is already visible may keep its size while its anchor moves, so the new position
  // needs an explicit allocation. A label not yet in an overlay has no parent to ask.
  if (GtkWidget* parent = gtk_widget_get_parent(label_.get())) gtk_widget_queue_allocate(parent);
}

void ChromeTip::Hide() { gtk_widget_set_visible(label_.get(), FALSE); }

std::string ChromeTip::Text() const {
  if (!gtk_widget_get_visible(label_.get())) return "";
  return gtk_label_get_text(GTK_LABEL(label_.get()));
}

Rect ChromeTip::Allocation(int window_width, int window_height) const {
  int minimum = 0;
  int natural = 0;
  gtk_widget_measure(label_.get(), GTK_ORIENTATION_HORIZONTAL, -1, &minimum, &natural, nullptr, nullptr);
  const int width = std::max(minimum, std::min(natural, window_width - 2 * kMargin));
  int height = 0;
  // The height is measured for the width just chosen, since wrapped text grows taller as it gets
  // narrower.
  gtk_widget_measure(label_.get(), GTK_ORIENTATION_VERTICAL, width, &minimum, &height, nullptr, nullptr);
  return PlaceChromeTip(anchor_, width, height, window_width, window_height);
}

}  // namespace zelto
