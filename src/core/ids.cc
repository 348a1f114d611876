/*
 * Makes random record ids and checks the form of given ones. NewId draws from one generator shared
 * by the whole process, which SeedIdGeneratorForTesting can restart; IsValidId accepts more than
 * NewId makes.
 */
#include "core/ids.h"

#include <random>

namespace zelto::core {
namespace {

std::mt19937_64& Generator() {
  static std::mt19937_64 generator{[] {
    std::random_device device;
    return static_cast<std::mt19937_64::result_type>(static_cast<uint32_t>(device()));
  }()};
  return generator;
}

}  // namespace

std::string NewId() {
  static constexpr char kDigits[] = "0123456789abcdef";
  uint64_t bits = Generator()();
  std::string id(12, '0');
  for (int i = 0; i < 12; ++i) {
    // Four bits per digit: bits ending in 0x1a2 start the id with "2a1".
    id[static_cast<size_t>(i)] = kDigits[(bits >> (4 * i)) & 0xF];
  }
  return id;
}

bool IsValidId(std::string_view id) {
  if (id.empty() || id.size() > 32) return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

void SeedIdGeneratorForTesting(uint32_t seed) { Generator().seed(seed); }

}  // namespace zelto::core
