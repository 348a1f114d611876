#include <cstdio>

#include "common/schemes.h"
#include "engine/version.h"

int main(int argc, char** argv) {
  std::printf("%s on WebKitGTK %s\n", zelto::kAppName, zelto::engine::WebKitVersion().c_str());
  return 0;
}
