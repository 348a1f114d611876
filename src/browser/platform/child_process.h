// Starting outside programs (the desktop's command-line tools, and this
// executable itself for a relaunch) from an argument vector, without a shell,
// so that a path or URL reaches the program as one argument whatever it holds.
// Every child starts with the default signal mask and dispositions and only
// the three standard streams open, so that a tool that lingers (a clipboard
// owner, say) holds none of the browser's sockets or files.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::platform {

// Where the standard output and error of a detached program go.
enum class ChildOutput { kInherit, kDiscard };

// Starts `argv[0]` (looked up in the search path unless it holds a "/") with
// `argv` and the current environment and returns without waiting for it. The
// program runs as a grandchild that the system adopts, so no finished child is
// left behind to be reaped. True when the program was started.
bool StartDetached(const std::vector<std::string>& argv, ChildOutput output);

// Runs `argv` through the search path with its standard error discarded and
// returns the first line it prints (without the line break, at most
// `max_bytes` bytes), after it has exited. Nothing when it cannot be started.
std::optional<std::string> RunForFirstLine(const std::vector<std::string>& argv,
                                           size_t max_bytes);

// Runs `argv` through the search path with `input` as its standard input and
// its output discarded. True when it could be started and exited with status
// 0. A program that exits before reading all of `input` is an ordinary
// failure; the broken pipe does not end the calling process.
bool RunWithInput(const std::vector<std::string>& argv, std::string_view input);

}  // namespace zelto::platform
