// Trust in a CRX package: its header parsed, and its signature checked with
// the public key that gives the extension its id.
//
// The id of an extension is derived from its public key, so a package is
// only that extension when the matching private key signed it. A package
// whose signature does not verify (tampered archive, forged header, a key
// swapped in for another extension's id) is refused before anything is
// unpacked.
#pragma once

#include <string>
#include <string_view>

#include "core/crx.h"

namespace zelto {

// Codes of a refused package, as localisation keys of the install result.
inline constexpr char kCrxUnknownFormat[] = "extensions.unknownFormat";
inline constexpr char kCrxBadSignature[] = "extensions.badSignature";

// The outcome of opening a package: `code` is empty when the package was
// recognised and its signature verified; otherwise it names the reason and
// `package` must not be used.
struct OpenedCrx {
  core::CrxPackage package;
  std::string code;
  bool ok() const { return code.empty(); }
};

// True when `package.signature` verifies with `package.public_key` over the
// signed prefix followed by the archive, with the algorithm the header names
// (and a key of the kind that algorithm needs).
bool VerifyCrxSignature(const core::CrxPackage& package);

// Parses `bytes` as a CRX2 or CRX3 package and verifies its signature.
OpenedCrx OpenVerifiedCrx(std::string_view bytes);

}  // namespace zelto
