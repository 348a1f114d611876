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

// The openable links among the command line's plain arguments, in order. An
// argument that begins with "/" and contains no "://" is an absolute file
// path and becomes "file://" followed by the path unchanged.
std::vector<std::string> LinksFromCommandLine(const engine::CommandLine& command_line);

// The one queue of waiting links. UI thread only.
std::vector<std::string>& PendingLinks();

}  // namespace zelto
