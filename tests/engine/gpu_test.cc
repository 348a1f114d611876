/*
 * Runs a table of GL renderer strings through IsSoftwareGlRenderer and checks the verdict for
 * each.
 */
#include "engine/gpu.h"

#include <gtest/gtest.h>

namespace zelto::engine {
namespace {

TEST(Gpu, SoftwareRenderersAreToldFromGraphicsProcessors) {
  struct Case {
    const char* renderer;
    bool software;
  };
  // The Radeon row names LLVM 15.0.6 just as the llvmpipe row does, yet counts as hardware, so
  // finding "LLVM" cannot decide the answer.
  const Case cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"softpipe", true},
      {"Google SwiftShader", true},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)", false},
      {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.renderer);
    EXPECT_EQ(IsSoftwareGlRenderer(c.renderer), c.software);
  }
}

}  // namespace
}  // namespace zelto::engine
