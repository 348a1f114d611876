// Builds CRX packages byte by byte for tests: the Protocol Buffers pieces of
// a CRX3 header and the two container layouts. Nothing here signs; tests that
// need real signatures make them with OpenSSL and put them in the proofs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zelto::testing {

// A base-128 varint.
std::string ProtoVarint(uint64_t value);
// One length-delimited field (wire type 2).
std::string ProtoField(uint32_t number, std::string_view bytes);

// The message a CRX3 signature covers besides the archive ("signed header
// data"), holding one CRX id.
std::string Crx3SignedHeaderData(std::string_view crx_id);
// A key proof: public key and signature.
std::string Crx3Proof(std::string_view public_key, std::string_view signature);
// What a CRX3 signature is computed over.
std::string Crx3SignedMessage(std::string_view signed_header_data, std::string_view zip);

// "Cr24", version 3, the header's length, the header, the archive.
std::string Crx3(std::string_view header, std::string_view zip);
// "Cr24", version 2, key and signature lengths, key, signature, archive.
std::string Crx2(std::string_view public_key, std::string_view signature, std::string_view zip);

// The 16 bytes an extension id encodes, from the 32 letters a to p.
std::string CrxIdBytes(std::string_view id);

}  // namespace zelto::testing
