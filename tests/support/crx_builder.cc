/*
 * Assembles test CRX files as plain byte strings, from the inside out. The Proto helpers encode
 * fields, the Crx3 header helpers nest those into an id message and a key proof, and the container
 * functions put the magic, version and lengths in front. Lengths in the containers are fixed
 * 32-bit little-endian, while those inside the header are varints.
 */
#include "support/crx_builder.h"

namespace zelto::testing {
namespace {

// Shifting each byte out makes the result the same on any host: 0x0102 gives 02 01 00 00.
std::string LittleEndian32(uint32_t value) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xff);
  return out;
}

}  // namespace

std::string ProtoVarint(uint64_t value) {
  std::string out;
  // The loop body runs before the test, so zero still yields one byte. 300 becomes AC 02: the low
  // seven bits with the continuation bit, then 2.
  do {
    auto byte = static_cast<unsigned char>(value & 0x7f);
    value >>= 7;
    if (value != 0) byte |= 0x80;
    out.push_back(static_cast<char>(byte));
  } while (value != 0);
  return out;
}

std::string ProtoField(uint32_t number, std::string_view bytes) {
  // The number is widened before the shift so that no high bits are lost.
  return ProtoVarint(uint64_t{number} << 3 | 2) + ProtoVarint(bytes.size()) + std::string(bytes);
}

std::string Crx3SignedHeaderData(std::string_view crx_id) { return ProtoField(1, crx_id); }

std::string Crx3Proof(std::string_view public_key, std::string_view signature) {
  return ProtoField(1, public_key) + ProtoField(2, signature);
}

std::string Crx3SignedMessage(std::string_view signed_header_data, std::string_view zip) {
  // The explicit length of 16 keeps the terminating zero byte, which is part of the signed prefix;
  // without it the string would stop at 15.
  return std::string("CRX3 SignedData\0", 16) + LittleEndian32(static_cast<uint32_t>(signed_header_data.size())) +
         std::string(signed_header_data) + std::string(zip);
}

std::string Crx3(std::string_view header, std::string_view zip) {
  return "Cr24" + LittleEndian32(3) + LittleEndian32(static_cast<uint32_t>(header.size())) +
         std::string(header) + std::string(zip);
}

std::string Crx2(std::string_view public_key, std::string_view signature, std::string_view zip) {
  return "Cr24" + LittleEndian32(2) + LittleEndian32(static_cast<uint32_t>(public_key.size())) +
         LittleEndian32(static_cast<uint32_t>(signature.size())) + std::string(public_key) +
         std::string(signature) + std::string(zip);
}

std::string CrxIdBytes(std::string_view id) {
  std::string bytes;
  // Each pair of letters makes one byte, high half first, so "bc" gives 0x12. A last unpaired
  // letter is dropped.
  for (size_t i = 0; i + 1 < id.size(); i += 2) {
    bytes.push_back(static_cast<char>((id[i] - 'a') << 4 | (id[i + 1] - 'a')));
  }
  return bytes;
}

}  // namespace zelto::testing
