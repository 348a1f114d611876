/*
 * Sends log lines into a vector through the testing sink and checks their layout and the severity
 * cut-off. The sink is a plain function, so it reaches the running test's vector through a
 * file-level pointer that SetUp sets and TearDown clears.
 */
#include "engine/logging.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace zelto::engine {
namespace {

std::vector<std::string>* captured = nullptr;

void Capture(LogSeverity, const std::string& line) { captured->push_back(line); }

class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    captured = &lines_;
    SetLogSinkForTesting(&Capture);
  }
  void TearDown() override {
    SetLogSinkForTesting(nullptr);
    SetMinLogSeverity(LogSeverity::kInfo);
    captured = nullptr;
  }
  std::vector<std::string> lines_;
};

TEST_F(LoggingTest, LineCarriesTimeSeverityFileAndLine) {
  // LOG must stay on the very next line, since the expected text holds this number.
  const int line = __LINE__ + 1;
  LOG(WARNING) << "views: " << 3;
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_TRUE(std::regex_match(lines_[0], std::regex(R"(\[\d\d:\d\d:\d\d\.\d{3} WARNING tests/engine/logging_test\.cc:)" +
                                                     std::to_string(line) + R"(\] views: 3)")))
      << lines_[0];
}

TEST_F(LoggingTest, LinesBelowTheMinimumAreNotEvenFormatted) {
  SetMinLogSeverity(LogSeverity::kWarning);
  int formatted = 0;
  // Counts evaluations of the streamed operand: INFO is below kWarning, so only the ERROR line
  // runs it.
  auto count = [&] { return ++formatted; };
  LOG(INFO) << count();
  LOG(ERROR) << count();
  EXPECT_EQ(formatted, 1);
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_NE(lines_[0].find(" ERROR "), std::string::npos);
}

}  // namespace
}  // namespace zelto::engine
