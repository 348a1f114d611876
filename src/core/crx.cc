/*
 * Takes CRX packages apart and turns public keys into extension ids. ParseCrx checks the magic and
 * the version word, then hands the whole package to the CRX2 or the CRX3 parser; both work on
 * views into the caller's bytes and copy parts into the result once the package is recognised. The
 * CRX3 header is a Protocol Buffers message with further messages inside, so a small wire-format
 * reader serves that parser. No signature is verified here: the result carries the key, signature
 * and signed bytes for a later check.
 */
#include "core/crx.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/codec.h"

namespace zelto::core {
namespace {

constexpr std::string_view kMagic = "Cr24";
constexpr size_t kIdBytes = 16;
constexpr std::string_view kChromeUpdateHost = "https://clients2.google.com";
constexpr std::string_view kEdgeCrxHost = "https://edge.microsoft.com";

// Field numbers of the CRX3 header messages.
constexpr uint32_t kHeaderRsaProof = 2;
constexpr uint32_t kHeaderEcdsaProof = 3;
constexpr uint32_t kHeaderSignedData = 10000;
constexpr uint32_t kProofPublicKey = 1;
constexpr uint32_t kProofSignature = 2;
constexpr uint32_t kSignedDataCrxId = 1;

// What a CRX3 signature covers before the signed header data: this text with
// its terminating zero byte.
constexpr std::string_view kCrx3SignatureContext("CRX3 SignedData\0", 16);

// Does no bounds check: the caller must ensure that four bytes exist at `offset`. Each byte goes
// through unsigned char first, because a plain char of 0x80 or more may be negative and would
// spread one bits over the higher bytes.
uint32_t ReadLittleEndian32(std::string_view bytes, size_t offset) {
  return uint32_t{static_cast<unsigned char>(bytes[offset])} |
         uint32_t{static_cast<unsigned char>(bytes[offset + 1])} << 8 |
         uint32_t{static_cast<unsigned char>(bytes[offset + 2])} << 16 |
         uint32_t{static_cast<unsigned char>(bytes[offset + 3])} << 24;
}

std::string LittleEndian32(uint32_t value) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xff);
  return out;
}

// Writes each nibble as a letter counted from 'a', so the byte 0x3f becomes "dp". Only the first
// 16 bytes count, which lets callers pass a full 32-byte digest or a bare 16-byte id; shorter
// input gives a shorter id.
std::string IdFromDigestPrefix(std::string_view bytes) {
  std::string id;
  id.reserve(2 * kIdBytes);
  for (size_t i = 0; i < kIdBytes && i < bytes.size(); ++i) {
    auto byte = static_cast<unsigned char>(bytes[i]);
    id.push_back(static_cast<char>('a' + (byte >> 4)));
    id.push_back(static_cast<char>('a' + (byte & 0x0f)));
  }
  return id;
}

// Reads a base-128 varint of at most ten bytes at `pos`, moving past it.
std::optional<uint64_t> ReadVarint(std::string_view bytes, size_t& pos) {
  // The lowest seven bits come first and a set top bit announces another byte: AC 02 gives 0x2c +
  // (2 << 7) = 300.
  uint64_t value = 0;
  for (int i = 0; i < 10; ++i) {
    if (pos >= bytes.size()) return std::nullopt;
    auto byte = static_cast<unsigned char>(bytes[pos++]);
    // Ten groups of seven bits already cover 64 bits, so a tenth byte that asks for an eleventh
    // makes the varint malformed.
    if (i == 9 && (byte & 0x80) != 0) return std::nullopt;
    value |= uint64_t{byte & 0x7fu} << (7 * i);
    if ((byte & 0x80) == 0) return value;
  }
  return std::nullopt;
}

// `bytes` points into the parsed message and copies nothing, so a Field must not outlive the
// buffer behind it.
struct Field {
  uint32_t number;
  std::string_view bytes;
};

// The length-delimited fields of one Protocol Buffers message, in order.
// Fields of the other scalar wire types are skipped; groups and anything
// malformed fail the whole message.
std::optional<std::vector<Field>> ParseMessage(std::string_view message) {
  std::vector<Field> fields;
  size_t pos = 0;
  while (pos < message.size()) {
    std::optional<uint64_t> tag = ReadVarint(message, pos);
    if (!tag) return std::nullopt;
    // A tag holds the field number above a three-bit wire type: 0x12 is field 2 with type 2, a
    // length-delimited value.
    auto number = static_cast<uint32_t>(*tag >> 3);
    size_t skip = 0;
    switch (*tag & 7) {
      case 0:
        if (!ReadVarint(message, pos)) return std::nullopt;
        continue;
      case 1:
        skip = 8;
        break;
      case 5:
        skip = 4;
        break;
      case 2: {
        std::optional<uint64_t> length = ReadVarint(message, pos);
        // `pos` never exceeds the message size, so the subtraction cannot wrap, whereas adding a
        // huge declared length to `pos` could.
        if (!length || *length > message.size() - pos) return std::nullopt;
        fields.push_back({number, message.substr(pos, static_cast<size_t>(*length))});
        pos += static_cast<size_t>(*length);
        continue;
      }
      default:
        return std::nullopt;
    }
    if (skip > message.size() - pos) return std::nullopt;
    pos += skip;
  }
  return fields;
}

// One public key of a CRX3 proof with the signature stored beside it. Both are views into the
// package bytes.
struct CandidateKey {
  std::string_view key;
  std::string_view signature;
  CrxSignatureAlgorithm algorithm;
};

// Layout: magic, version, key length and signature length of four bytes each, then key, signature
// and archive. ParseCrx has already made sure that the 16 fixed bytes are there.
CrxPackage ParseCrx2(std::string_view bytes) {
  CrxPackage package;
  // The lengths are widened to 64 bits so that the sum below cannot wrap, even when both hold the
  // largest 32-bit value.
  uint64_t key_length = ReadLittleEndian32(bytes, 8);
  uint64_t signature_length = ReadLittleEndian32(bytes, 12);
  if (bytes.size() < 16 + key_length + signature_length) return package;
  package.public_key = std::string(bytes.substr(16, key_length));
  package.id = ExtensionIdFromPublicKey(package.public_key);
  package.signature.algorithm = CrxSignatureAlgorithm::kRsaSha1;
  package.signature.signature = std::string(bytes.substr(16 + key_length, signature_length));
  package.zip = std::string(bytes.substr(16 + key_length + signature_length));
  package.ok = true;
  return package;
}

// Works in two passes: the first collects the declared id and the candidate keys from the header,
// the second picks the key that hashes to that id. The order of proofs and signed data in the
// header therefore does not matter.
CrxPackage ParseCrx3(std::string_view bytes) {
  CrxPackage package;
  uint64_t header_length = ReadLittleEndian32(bytes, 8);
  if (bytes.size() < 12 + header_length) return package;
  std::optional<std::vector<Field>> header = ParseMessage(bytes.substr(12, header_length));
  if (!header) return package;

  std::string_view crx_id;
  std::optional<std::string_view> signed_header_data;
  std::vector<CandidateKey> candidates;
  for (const Field& field : *header) {
    if (field.number == kHeaderSignedData) {
      // A repeated field of a message type merges, so the last copy is the
      // one a signer serialised and signed.
      signed_header_data = field.bytes;
      if (auto signed_data = ParseMessage(field.bytes)) {
        for (const Field& inner : *signed_data) {
          if (inner.number == kSignedDataCrxId) crx_id = inner.bytes;
        }
      }
    } else if (field.number == kHeaderRsaProof || field.number == kHeaderEcdsaProof) {
      // A malformed proof is passed over, so another proof in the same header can still supply the
      // key.
      std::optional<std::vector<Field>> proof = ParseMessage(field.bytes);
      if (!proof) continue;
      std::string_view signature;
      // The signature is looked up before the keys are collected, since a proof may store its key
      // first and each candidate needs both.
      for (const Field& inner : *proof) {
        if (inner.number == kProofSignature) signature = inner.bytes;
      }
      auto algorithm = field.number == kHeaderRsaProof ? CrxSignatureAlgorithm::kRsaSha256
                                                       : CrxSignatureAlgorithm::kEcdsaSha256;
      for (const Field& inner : *proof) {
        if (inner.number == kProofPublicKey) candidates.push_back({inner.bytes, signature, algorithm});
      }
    }
  }
  // The size check also makes the prefix comparison below cover the full 16 bytes; a shorter
  // declared id could never equal them.
  if (crx_id.size() != kIdBytes || candidates.empty()) return package;

  for (const CandidateKey& candidate : candidates) {
    // A package may carry proofs by other parties, such as a store. Only a key whose SHA-256
    // digest begins with the declared id belongs to the extension, and the first such key wins.
    if (Sha256(candidate.key).compare(0, kIdBytes, crx_id) != 0) continue;
    package.public_key = std::string(candidate.key);
    package.id = IdFromDigestPrefix(crx_id);
    package.zip = std::string(bytes.substr(12 + header_length));
    package.signature.algorithm = candidate.algorithm;
    package.signature.signature = std::string(candidate.signature);
    // With an id of the right size the signed header data has been seen, so the fallback is not
    // reached. Data of 18 bytes gives a signed prefix of 16 + 4 + 18 = 38 bytes.
    std::string_view data = signed_header_data.value_or(std::string_view());
    package.signature.signed_prefix = std::string(kCrx3SignatureContext) +
                                      LittleEndian32(static_cast<uint32_t>(data.size())) +
                                      std::string(data);
    package.ok = true;
    return package;
  }
  return package;
}

}  // namespace

CrxPackage ParseCrx(std::string_view bytes) {
  // Sixteen bytes cover the fixed words that both parsers read without checks of their own.
  if (bytes.size() < 16 || bytes.substr(0, 4) != kMagic) return {};
  switch (ReadLittleEndian32(bytes, 4)) {
    case 2:
      return ParseCrx2(bytes);
    case 3:
      return ParseCrx3(bytes);
    default:
      return {};
  }
}

std::string ExtensionIdFromPublicKey(std::string_view public_key) {
  return IdFromDigestPrefix(Sha256(public_key));
}

std::string UnpackedExtensionId(std::string_view path) { return ExtensionIdFromPublicKey(path); }

bool IsValidExtensionId(std::string_view text) {
  if (text.size() != 2 * kIdBytes) return false;
  for (char c : text) {
    if (c < 'a' || c > 'p') return false;
  }
  return true;
}

std::string ExtensionIdFromInput(std::string_view text) {
  std::string_view found;
  size_t run_start = 0;
  // The loop runs one step past the end, so that a run reaching the last character is closed like
  // one ended by another character.
  for (size_t i = 0; i <= text.size(); ++i) {
    bool in_alphabet = i < text.size() && text[i] >= 'a' && text[i] <= 'p';
    if (in_alphabet) continue;
    // The run must be exactly 32 letters long: 33 letters in a row give nothing, not their first
    // 32. A later match replaces an earlier one.
    if (i - run_start == 2 * kIdBytes) found = text.substr(run_start, 2 * kIdBytes);
    run_start = i + 1;
  }
  return std::string(found);
}

// The value of "x" is itself a query string, so its "=" and "&" are percent-encoded and it decodes
// to "id=...&installsource=ondemand&uc". `product_version` has no effect for the store "edge".
std::string CrxDownloadUrl(std::string_view store, std::string_view id,
                           std::string_view product_version) {
  std::string url;
  if (store == "edge") {
    url.append(kEdgeCrxHost);
    url.append("/extensionwebstorebase/v1/crx?response=redirect&x=id%3D");
  } else {
    url.append(kChromeUpdateHost);
    url.append("/service/update2/crx?response=redirect&acceptformat=crx3&prodversion=");
    url.append(product_version);
    url.append("&x=id%3D");
  }
  url.append(id);
  url.append("%26installsource%3Dondemand%26uc");
  return url;
}

}  // namespace zelto::core
