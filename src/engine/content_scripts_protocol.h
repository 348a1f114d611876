// Names shared by the UI process and the web-process module that runs
// extensions' content scripts in the web context's pages.
#pragma once

namespace zelto::engine {

// The module's file in its directory.
inline constexpr char kContentScriptsExtensionFile[] = "libzelto_content_scripts.so";
// The message that carries a new content-script table (a string: the table
// as JSON) to every web process.
inline constexpr char kContentScriptsTableMessage[] = "content-scripts.table";

// A content script's call, sent by the module to its page's view: the
// extension id (taken from the script world the call came from, never from
// the page), the call as JSON text and the frame's id (0 for the main
// frame); the reply carries the answer's JSON text.
inline constexpr char kContentScriptsCallMessage[] = "content-scripts.call";

// Asks a page's module to give an extension's script world in the main
// frame its content shim when it has none yet, before the UI process runs an
// injected script there: the extension id, the world's name and the shim's
// code; the reply (empty) says it is done.
inline constexpr char kContentScriptsPrepareMessage[] = "content-scripts.prepare";

// Asks a page's module to run script in several of its frames: a string,
// JSON {"extension", "world" (empty for the page's own), "prelude" (the
// world's shim, given when it may have none yet), "code", "allFrames",
// "frameIds" (numbers; 0 is the main frame), "reach" (match patterns: a frame
// whose address none takes runs nothing)}. The reply is a string, the
// JSON list of {"frameId", "result"} or {"frameId", "error"}, one per frame,
// a promise's value once it settles.
inline constexpr char kContentScriptsRunMessage[] = "content-scripts.run";

}  // namespace zelto::engine
