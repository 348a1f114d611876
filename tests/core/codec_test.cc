/*
 * Compares the hashing and Base64 functions with fixed vectors and with the coreutils programs run
 * on the same bytes. Random inputs are seeded by size, so a failing size gives the same bytes on
 * the next run. Two tables pin down what the tools are not asked about, above all how the decoder
 * treats malformed text.
 */
#include "core/codec.h"

#include <gtest/gtest.h>

#include <random>

#include "support/test_support.h"

namespace zelto::core {
namespace {

using zelto::testing::RunCommand;
using zelto::testing::TempDir;
using zelto::testing::WriteFileForTest;

std::string RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (auto& c : bytes) c = static_cast<char>(generator() & 0xFF);
  return bytes;
}

// What coreutils says of the same bytes, through a file so any byte survives.
std::string ToolOutput(const std::string& tool, const std::string& bytes) {
  TempDir dir;
  WriteFileForTest(dir.Child("in"), bytes);
  return RunCommand(tool + " < " + dir.Child("in"));
}

TEST(Sha256, FipsVectors) {
  struct Case {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.size());
    EXPECT_EQ(HexEncode(Sha256(c.input)), c.digest);
  }
}

TEST(Sha256, AgreesWithSha256sumAcrossBlockBoundaries) {
  // Padding adds one byte and an eight-byte length: 55 + 9 fills a 64-byte block exactly, while 56
  // needs a second one. 119 and 120 do the same for two blocks.
  for (size_t size : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 1048577u}) {
    SCOPED_TRACE(size);
    std::string bytes = RandomBytes(size, static_cast<uint32_t>(size));
    std::string expected = ToolOutput("sha256sum", bytes).substr(0, 64);
    EXPECT_EQ(HexEncode(Sha256(bytes)), expected);
    // Fed in uneven pieces, the streaming form gives the same digest.
    Sha256Hasher hasher;
    // 37 does not divide 64, so pieces straddle block boundaries; substr shortens the last one.
    for (size_t offset = 0; offset < size; offset += 37) hasher.Update(std::string_view(bytes).substr(offset, 37));
    EXPECT_EQ(HexEncode(hasher.Finish()), expected);
  }
}

TEST(Base64, AgreesWithCoreutilsBothWays) {
  for (size_t size : {0u, 1u, 2u, 3u, 4u, 5u, 57u, 1000u}) {
    SCOPED_TRACE(size);
    std::string bytes = RandomBytes(size, 7 + static_cast<uint32_t>(size));
    std::string encoded = Base64Encode(bytes);
    // -w0 keeps the tool from wrapping its output into lines.
    EXPECT_EQ(encoded, ToolOutput("base64 -w0", bytes));
    EXPECT_EQ(Base64UrlDecode(encoded).value(), bytes);
    EXPECT_EQ(ToolOutput("base64 -d", encoded), bytes);
  }
}

// Both alphabets are accepted and padding is optional. Decoding stops at the first =, so anything
// after it is ignored, while a foreign character before it gives nullopt. A lone Q carries six
// bits, less than a byte, and yields nothing.
TEST(Base64UrlDecode, Table) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"", std::string()},
      {"QQ==", std::string("A")},
      {"QQ", std::string("A")},
      {"Q", std::string()},
      {"+/+/", std::string("\xfb\xff\xbf")},
      {"-_-_", std::string("\xfb\xff\xbf")},
      {"QQ==!!not base64", std::string("A")},
      {"QQ=QQ", std::string("A")},
      {"Q Q==", std::nullopt},
      {"QQ\n", std::nullopt},
      {"QQ*", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Base64UrlDecode(c.text), c.bytes);
  }
}

}  // namespace
}  // namespace zelto::core
