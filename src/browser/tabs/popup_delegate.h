// What the client of an open extension popup reports to the browser. The
// client holds the delegate as a plain pointer that the browser clears
// before it goes.
#pragma once

#include <cstdint>
#include <string>

namespace zelto {

struct PopupSize {
  int32_t width = 0;
  int32_t height = 0;
};

class PopupDelegate {
 public:
  virtual ~PopupDelegate() = default;
  virtual void OnPopupResize(const PopupSize& size) = 0;
  virtual void OnPopupClosed() = 0;
  virtual void OpenUrlFromPopup(const std::string& url) = 0;
};

}  // namespace zelto
