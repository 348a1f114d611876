/*
 * Opens a CRX package and decides, with OpenSSL, whether the key it carries signed it.
 * OpenVerifiedCrx parses first and checks the signature of a parsed package. The check reads the
 * key, matches its kind to the named algorithm and then digests the signed prefix and the archive.
 * A failure at any step refuses the package.
 */
#include "browser/extensions/crx_verifier.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

namespace zelto {
namespace {

struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct DigestContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Reads a DER SubjectPublicKeyInfo that fills `der` exactly: the id covers
// every byte of the stored key, so trailing bytes are not tolerated.
std::unique_ptr<EVP_PKEY, PkeyDeleter> ReadPublicKey(const std::string& der) {
  // d2i_PUBKEY moves `cursor` past the bytes it used, which is how the comparison with the end of
  // `der` below finds trailing bytes.
  const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
  std::unique_ptr<EVP_PKEY, PkeyDeleter> key(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(der.size())));
  if (key == nullptr) return nullptr;
  if (cursor != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) return nullptr;
  return key;
}

bool KeyFitsAlgorithm(EVP_PKEY* key, core::CrxSignatureAlgorithm algorithm) {
  switch (algorithm) {
    case core::CrxSignatureAlgorithm::kRsaSha1:
    case core::CrxSignatureAlgorithm::kRsaSha256:
      return EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA;
    case core::CrxSignatureAlgorithm::kEcdsaSha256: {
      if (EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) return false;
      // CRX3 defines its ECDSA proofs on the P-256 curve.
      char group[64] = {};
      size_t length = 0;
      if (EVP_PKEY_get_group_name(key, group, sizeof group, &length) != 1) return false;
      return std::string_view(group, length) == "prime256v1";
    }
    case core::CrxSignatureAlgorithm::kNone:
      return false;
  }
  return false;
}

}  // namespace

bool VerifyCrxSignature(const core::CrxPackage& package) {
  const core::CrxSignature& signature = package.signature;
  if (!package.ok || signature.signature.empty()) return false;
  auto key = ReadPublicKey(package.public_key);
  if (key == nullptr || !KeyFitsAlgorithm(key.get(), signature.algorithm)) return false;

  // KeyFitsAlgorithm has already refused kNone, so SHA-256 here stands for the two remaining
  // algorithms, one RSA and one ECDSA.
  const EVP_MD* digest =
      signature.algorithm == core::CrxSignatureAlgorithm::kRsaSha1 ? EVP_sha1() : EVP_sha256();
  std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context(EVP_MD_CTX_new());
  if (context == nullptr) return false;
  if (EVP_DigestVerifyInit(context.get(), nullptr, digest, nullptr, key.get()) != 1) return false;
  // The prefix must be fed before the archive, as the digest depends on the order.
  if (EVP_DigestVerifyUpdate(context.get(), signature.signed_prefix.data(),
                             signature.signed_prefix.size()) != 1 ||
      EVP_DigestVerifyUpdate(context.get(), package.zip.data(), package.zip.size()) != 1) {
    return false;
  }
  // OpenSSL returns 1 for a match and 0 or a negative value otherwise, so the comparison with 1
  // also turns errors into a refusal.
  return EVP_DigestVerifyFinal(context.get(),
                               reinterpret_cast<const unsigned char*>(signature.signature.data()),
                               signature.signature.size()) == 1;
}

OpenedCrx OpenVerifiedCrx(std::string_view bytes) {
  OpenedCrx opened{core::ParseCrx(bytes), {}};
  if (!opened.package.ok) {
    opened.code = kCrxUnknownFormat;
  } else if (!VerifyCrxSignature(opened.package)) {
    opened.code = kCrxBadSignature;
  }
  return opened;
}

}  // namespace zelto
