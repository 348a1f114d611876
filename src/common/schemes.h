// Names shared by every part of the browser: the application's name and the
// one custom URL scheme under which the UI and new-tab pages are served.
#pragma once

namespace zelto {

inline constexpr char kAppName[] = "Tarvok";
// The release this build is, as reported to agents and in the discovery file.
inline constexpr char kAppVersion[] = "0.3.8";
inline constexpr char kUiScheme[] = "tarvok";
inline constexpr char kUiHost[] = "ui";
inline constexpr char kNewTabHost[] = "newtab";
inline constexpr char kUiOrigin[] = "tarvok://ui/";
inline constexpr char kNewTabOrigin[] = "tarvok://newtab/";

}  // namespace zelto
