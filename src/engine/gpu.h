// Whether this display's GL is drawn by a graphics processor. Pages render
// through GL only where that pays: on a software rasteriser (llvmpipe,
// softpipe, SwiftShader) or without GL, the engine's accelerated compositing
// doubles a web process's memory and gains no speed, while WebGL and video
// work either way.
#pragma once

#include <string_view>

namespace zelto::engine {

// Asked of the default display once, after gtk_init; false without one.
bool DisplayHasHardwareGl();

// Whether a GL_RENDERER string names a software rasteriser.
bool IsSoftwareGlRenderer(std::string_view renderer);

}  // namespace zelto::engine
