/*
 * Splits an argument vector into program, switches and plain arguments, and joins them back. The
 * parsing constructor stores through the same Append methods that callers use later, so both
 * follow one rule: a switch keeps the place of its first appearance and takes its latest value.
 * The process-wide instance is shared state without a lock.
 */
#include "engine/command_line.h"

namespace zelto::engine {
namespace {

CommandLine& GlobalCommandLine() {
  // Allocated once and never deleted, so references handed out by Global stay valid during static
  // destruction at exit.
  static CommandLine* command_line = new CommandLine();
  return *command_line;
}

}  // namespace

CommandLine::CommandLine(const std::vector<std::string>& argv) {
  if (argv.empty()) return;
  program_ = argv[0];
  bool switches_ended = false;
  for (size_t i = 1; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    if (switches_ended) {
      AppendArgument(arg);
    } else if (arg == "--") {
      switches_ended = true;
    } else if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      // The first '=' splits, so "--a=b=c" gives name "a" and value "b=c", while "--=x" gives an
      // empty name, which AppendSwitchWithValue drops.
      size_t equals = arg.find('=');
      if (equals == std::string::npos) {
        AppendSwitch(arg.substr(2));
      } else {
        AppendSwitchWithValue(arg.substr(2, equals - 2), arg.substr(equals + 1));
      }
    } else {
      AppendArgument(arg);
    }
  }
}

CommandLine::CommandLine(int argc, const char* const* argv)
    : CommandLine(std::vector<std::string>(argv, argv + (argc > 0 ? argc : 0))) {}

const CommandLine& CommandLine::Global() { return GlobalCommandLine(); }

void CommandLine::SetGlobal(const CommandLine& command_line) { GlobalCommandLine() = command_line; }

bool CommandLine::HasSwitch(const std::string& name) const { return switches_.count(name) != 0; }

std::string CommandLine::GetSwitchValue(const std::string& name) const {
  auto it = switches_.find(name);
  return it == switches_.end() ? std::string() : it->second;
}

void CommandLine::AppendSwitch(const std::string& name) { AppendSwitchWithValue(name, std::string()); }

void CommandLine::AppendSwitchWithValue(const std::string& name, const std::string& value) {
  if (name.empty()) return;
  if (!switches_.count(name)) switch_order_.push_back(name);
  switches_[name] = value;
}

void CommandLine::AppendArgument(const std::string& argument) { arguments_.push_back(argument); }

std::vector<std::string> CommandLine::GetArgv() const {
  std::vector<std::string> argv{program_};
  for (const std::string& name : switch_order_) {
    const std::string& value = switches_.at(name);
    argv.push_back(value.empty() ? "--" + name : "--" + name + "=" + value);
  }
  if (!arguments_.empty()) {
    // Without this separator, an argument such as "--x" would be read as a switch when parsed
    // again.
    argv.push_back("--");
    argv.insert(argv.end(), arguments_.begin(), arguments_.end());
  }
  return argv;
}

}  // namespace zelto::engine
