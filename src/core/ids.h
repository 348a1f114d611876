// Record ids: 12 lowercase hexadecimal digits from one process-wide generator.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zelto::core {

// A fresh id: the low 48 bits of the next MT19937-64 output, least significant
// hexadecimal digit first. The generator is seeded once from the system's
// random device. Not synchronised: call it from the UI thread only.
std::string NewId();

// True for 1 to 32 characters, each a lowercase ASCII letter, a digit, '-' or '_'.
bool IsValidId(std::string_view id);

// Reseeds the shared generator so tests can check ids against a known sequence.
void SeedIdGeneratorForTesting(uint32_t seed);

}  // namespace zelto::core
