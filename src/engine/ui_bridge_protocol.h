// Names shared by the UI process's message router and the web-process
// extension that gives UI pages the query functions. Both sides are built
// from this header, so they cannot drift apart.
#pragma once

namespace zelto::engine {

// The page functions of the command bridge.
inline constexpr char kJsQueryFunction[] = "zeltoQuery";
inline constexpr char kJsCancelFunction[] = "zeltoQueryCancel";

// The isolated script world that carries the bridge. Its message handler
// exists only in this world, so no page script (of any frame) can post to it;
// only the extension's own code in a trusted main frame does.
inline constexpr char kBridgeWorldName[] = "zelto-ui-bridge";
inline constexpr char kBridgeMessageHandler[] = "zeltoBridge";
// The function of the bridge world through which the UI process delivers
// the further answers of persistent queries.
inline constexpr char kBridgeDeliverFunction[] = "__zeltoBridgeDeliver";

// Members of the extension's initialisation data (a{sv}).
inline constexpr char kExtensionDataUiOrigin[] = "ui-origin";

// The extension's file in the extensions directory.
inline constexpr char kBridgeExtensionFile[] = "libzelto_ui_bridge.so";

}  // namespace zelto::engine
