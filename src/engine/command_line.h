// A process's command line split the way the browser reads it: the program,
// switches ("--name" or "--name=value") and plain arguments. "--" ends the
// switches; everything after it is a plain argument.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace zelto::engine {

class CommandLine {
 public:
  CommandLine() = default;
  explicit CommandLine(const std::vector<std::string>& argv);
  CommandLine(int argc, const char* const* argv);

  // The command line the browser process started with, including the
  // switches added while the engine started. Read on the UI thread.
  static const CommandLine& Global();
  static void SetGlobal(const CommandLine& command_line);

  const std::string& program() const { return program_; }
  bool HasSwitch(const std::string& name) const;
  // The value of a switch, empty when it is absent or has none.
  std::string GetSwitchValue(const std::string& name) const;
  // The plain arguments in their order.
  const std::vector<std::string>& GetArguments() const { return arguments_; }

  void AppendSwitch(const std::string& name);
  void AppendSwitchWithValue(const std::string& name, const std::string& value);
  void AppendArgument(const std::string& argument);

  // The whole command line as an argument vector, the program first; parsing
  // it again gives the same switches and arguments.
  std::vector<std::string> GetArgv() const;

 private:
  std::string program_;
  std::map<std::string, std::string> switches_;
  std::vector<std::string> switch_order_;
  std::vector<std::string> arguments_;
};

}  // namespace zelto::engine
