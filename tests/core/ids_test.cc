/*
 * Checks generated ids against a second std::mt19937_64 given the same seed, which pins both the
 * digits and their order, then runs the validator over generated ids and a table of hand-written
 * ones.
 */
#include "core/ids.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace zelto::core {
namespace {

TEST(NewId, IsLow48BitsLeastSignificantDigitFirst) {
  SeedIdGeneratorForTesting(12345);
  std::mt19937_64 reference(12345);
  for (int i = 0; i < 100; ++i) {
    uint64_t bits = reference();
    std::string expected;
    // The lowest four bits give the first character, so a draw ending in hex 2f yields an id
    // starting with "f2", the reverse of the usual hex print.
    for (int digit = 0; digit < 12; ++digit) {
      expected += "0123456789abcdef"[(bits >> (4 * digit)) & 0xF];
    }
    ASSERT_EQ(NewId(), expected);
  }
}

TEST(NewId, AlwaysValid) {
  for (int i = 0; i < 1000; ++i) {
    std::string id = NewId();
    ASSERT_EQ(id.size(), 12u);
    ASSERT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    ASSERT_TRUE(IsValidId(id));
  }
}

TEST(IsValidId, Table) {
  struct Case {
    std::string id;
    bool valid;
  } cases[] = {
      {"", false},
      {std::string(32, 'a'), true},
      {std::string(33, 'a'), false},
      {"Abc", false},
      {"a b", false},
      {"a.b", false},
      {"a-b_9z", true},
      {"\xC3\xA9", false},
      {"-", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(IsValidId(c.id), c.valid);
  }
}

}  // namespace
}  // namespace zelto::core
