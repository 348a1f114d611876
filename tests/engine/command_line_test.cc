/*
 * Splits argument vectors into program, switches and plain arguments, and checks the way back
 * through GetArgv. Parsing what GetArgv returns must give the same command line again.
 */
#include "engine/command_line.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace zelto::engine {
namespace {

// Only the first "=" parts a name from its value, so "--load-extension=/a,/b=c" keeps "/b=c" in
// the value. A switch without "=" is present with an empty value.
TEST(CommandLine, SplitsSwitchesFromArguments) {
  struct Case {
    std::vector<std::string> argv;
    std::map<std::string, std::string> switches;
    std::vector<std::string> arguments;
  } cases[] = {
      {{"tarvok"}, {}, {}},
      {{"tarvok", "https://a.test/"}, {}, {"https://a.test/"}},
      {{"tarvok", "--lang=zh-CN", "x", "--flag"}, {{"lang", "zh-CN"}, {"flag", ""}}, {"x"}},
      {{"tarvok", "--load-extension=/a,/b=c"}, {{"load-extension", "/a,/b=c"}}, {}},
      // A single dash is not a switch; "--" ends the switches.
      {{"tarvok", "-x", "--", "--lang=de", "-"}, {}, {"-x", "--lang=de", "-"}},
      // The last value of a repeated switch wins.
      {{"tarvok", "--lang=de", "--lang=fr"}, {{"lang", "fr"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.argv));
    CommandLine command_line(c.argv);
    EXPECT_EQ(command_line.program(), "tarvok");
    EXPECT_EQ(command_line.GetArguments(), c.arguments);
    for (const auto& [name, value] : c.switches) {
      EXPECT_TRUE(command_line.HasSwitch(name)) << name;
      EXPECT_EQ(command_line.GetSwitchValue(name), value);
    }
    EXPECT_FALSE(command_line.HasSwitch("missing"));
    // The argument vector parses back to the same command line.
    CommandLine again(command_line.GetArgv());
    // Compared with the rebuilt vector, not with the case's own, where a repeated switch still
    // stands twice.
    EXPECT_EQ(again.GetArgv(), command_line.GetArgv());
    EXPECT_EQ(again.GetArguments(), c.arguments);
  }
}

TEST(CommandLine, AppendedSwitchesAppearInTheArgumentVector) {
  // "--odd-file" is an argument only because it follows "--". Appended switches must therefore
  // come out ahead of the "--", or the next parse would take them for arguments.
  CommandLine command_line(std::vector<std::string>{"tarvok", "--", "--odd-file"});
  command_line.AppendSwitchWithValue("lang", "en");
  command_line.AppendSwitch("incognito");
  EXPECT_EQ(command_line.GetArgv(), (std::vector<std::string>{"tarvok", "--lang=en", "--incognito", "--", "--odd-file"}));
}

}  // namespace
}  // namespace zelto::engine
