// The tooltip of a toolbar control, drawn by the window over everything
// below the toolbar. The toolbar's page is only as tall as the toolbar, so a
// tip it drew itself would be cut to a sliver; the window places this one
// under (or, without room there, over) the control and keeps it inside the
// window. Owned by the main window, which puts its label into its overlay.
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "browser/ui/main_window.h"
#include "engine/gobject_ptr.h"

namespace zelto {

// Where a tip of `size` goes for a control at `anchor` in a window of
// `window` size (all in window coordinates): below the control, else above
// it, centred on it and never past the window's edges.
Rect PlaceChromeTip(const Rect& anchor, int tip_width, int tip_height, int window_width, int window_height);

class ChromeTip {
 public:
  ChromeTip();
  ChromeTip(const ChromeTip&) = delete;
  ChromeTip& operator=(const ChromeTip&) = delete;

  GtkWidget* widget() const { return label_.get(); }
  void Show(const std::string& text, const Rect& anchor, bool dark);
  void Hide();
  // The text while the tip is shown, else empty.
  std::string Text() const;
  // Where the tip goes in a window of that size.
  Rect Allocation(int window_width, int window_height) const;

 private:
  engine::GObjectPtr<GtkWidget> label_;
  engine::GObjectPtr<GtkCssProvider> style_;
  Rect anchor_;
};

}  // namespace zelto
