// The least forms of tab, extension, download and proxy services that the
// closing, moving, space and folder operations call. The code that owns each
// service replaces its form here with the full one.
#include "browser/controller/browser_controller.h"
#include "browser/ui/newtab_scheme.h"
#include "browser/proxy/proxy_manager.h"
#include "browser/profiles/space_profiles.h"
#include "common/schemes.h"

namespace zelto {


}  // namespace zelto
