// Links that reach the browser before it can open them: those given on the
// command line of this start, and those handed over by later starts while the
// controller does not exist yet or has not restored the session. They wait
// here, in arrival order, until the controller takes them.
#pragma once

#include <string>
#include <vector>

#include "engine/command_line.h"

namespace zelto {

// True for the addresses the browser opens from outside: "http://",
// "https://" and "file://" (exact, case-sensitive).
bool IsOpenableLink(const std::string& url);

// The openable links among the command line's plain arguments, in order.
// An argument without "://" is a file path: an absolute one always, a
// relative one when a file is there in `current_directory` (the directory
// the start was made from; relative paths are ignored when it is empty). A
// path becomes a properly escaped file URL of the normalised path, so
// spaces, "#" and "?" in a file name stay part of the name.
std::vector<std::string> LinksFromCommandLine(const engine::CommandLine& command_line,
                                              const std::string& current_directory);

// The file URL of an absolute path, or empty when it cannot be made.
std::string FileUrlOfPath(const std::string& path);

// The one queue of waiting links. UI thread only.
std::vector<std::string>& PendingLinks();

}  // namespace zelto
