// A private X display for a test that must find or close "its" window from
// outside: on the shared test display, other tests running at the same time
// show windows with the same title.
#pragma once

#include <sys/types.h>

#include <string>

namespace zelto::testing {

class PrivateDisplay {
 public:
  // Starts an Xvfb of its own; `name()` is empty when that failed.
  PrivateDisplay();
  ~PrivateDisplay();
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;

  // The display name, such as ":7", for DISPLAY.
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

}  // namespace zelto::testing
