// Chrome extension packages (CRX2 and CRX3) and extension ids.
//
// A CRX package is a small binary header in front of an ordinary ZIP archive.
// This file reads the header far enough to find the extension's public key,
// its id, the archive and the one signature that ties the key to the archive.
// Checking that signature needs a crypto library, which the model layer does
// not link: the parser hands the verifier (crx_verifier in the browser layer)
// exactly the key, the signature, its algorithm and the signed bytes, and a
// package is only trusted once that check has passed.
#pragma once

#include <string>
#include <string_view>

namespace zelto::core {

// How a package's signature was made. CRX2 packages carry an RSA signature
// over SHA-1; CRX3 packages carry proofs made with RSA or ECDSA (P-256), both
// over SHA-256.
enum class CrxSignatureAlgorithm { kNone, kRsaSha1, kRsaSha256, kEcdsaSha256 };

// The signature that must verify before the package may be installed: made
// with `CrxPackage::public_key` over `signed_prefix` followed by
// `CrxPackage::zip`.
struct CrxSignature {
  CrxSignatureAlgorithm algorithm = CrxSignatureAlgorithm::kNone;
  std::string signature;
  // For CRX3 the fixed text "CRX3 SignedData" with its terminating zero byte,
  // the signed header data's length (32-bit little-endian) and the signed
  // header data itself; empty for CRX2, whose signature covers the archive
  // alone.
  std::string signed_prefix;
};

struct CrxPackage {
  // The extension's public key as stored in the package (DER
  // SubjectPublicKeyInfo in every package Chrome's tools make).
  std::string public_key;
  // The extension id derived from `public_key`.
  std::string id;
  // Every byte after the header, up to the end of the package.
  std::string zip;
  // True only when the header was recognised; the other fields are then
  // filled. A recognised package is not yet a trusted one: see `signature`.
  bool ok = false;
  CrxSignature signature;
};

// Reads a CRX2 or CRX3 package. Anything unusable (too short, wrong magic,
// unknown version, truncated or malformed header, no key matching the
// declared id) gives a package with `ok` false.
CrxPackage ParseCrx(std::string_view bytes);

// The id of the extension whose public key is `public_key`: the first 16
// bytes of its SHA-256 digest, each written as two letters a to p, high
// nibble first.
std::string ExtensionIdFromPublicKey(std::string_view public_key);

// The id the engine gives an extension loaded unpacked from `path`: the id of
// the path's own bytes. Callers pass the canonical absolute path.
std::string UnpackedExtensionId(std::string_view path);

// Exactly 32 bytes, each a letter from a to p.
bool IsValidExtensionId(std::string_view text);

// The last run of exactly 32 letters a to p in `text` (a bare id, a store
// detail URL), or empty text when there is none.
std::string ExtensionIdFromInput(std::string_view text);

// Where a store serves the CRX package of `id`: the Edge add-on store for the
// store name "edge", the Chrome update service for any other name.
std::string CrxDownloadUrl(std::string_view store, std::string_view id,
                           std::string_view product_version);

}  // namespace zelto::core
