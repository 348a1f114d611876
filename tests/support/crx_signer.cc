/*
 * Makes a key pair when constructed, derives the extension id from the public key, and then signs
 * any number of archives with that one key. Signing builds the message and the header with the CRX
 * builder functions, so both hold identical signed header data. The key type is defined here,
 * which keeps OpenSSL out of the header.
 */
#include "support/crx_signer.h"

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include "support/crx_builder.h"

namespace zelto::testing {

struct CrxSigner::Key {
  EVP_PKEY* pkey = nullptr;
  ~Key() { EVP_PKEY_free(pkey); }
};

CrxSigner::CrxSigner() : key_(std::make_unique<Key>()) {
  key_->pkey = EVP_EC_gen("P-256");
  // A null pointer makes i2d_PUBKEY allocate the buffer itself, so it has to be released with
  // OPENSSL_free.
  unsigned char* der = nullptr;
  const int length = i2d_PUBKEY(key_->pkey, &der);
  public_key_.assign(reinterpret_cast<char*>(der), static_cast<size_t>(length));
  OPENSSL_free(der);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(public_key_.data()), public_key_.size(), digest);
  // Only the first 16 bytes of the digest count, each giving two letters: 0x1f becomes "bp".
  for (int i = 0; i < 16; ++i) {
    id_.push_back(static_cast<char>('a' + (digest[i] >> 4)));
    id_.push_back(static_cast<char>('a' + (digest[i] & 15)));
  }
}

// Defined where Key is complete, as unique_ptr needs to delete it.
CrxSigner::~CrxSigner() = default;

std::string CrxSigner::Crx3(const std::string& zip) const {
  const std::string signed_header_data = Crx3SignedHeaderData(CrxIdBytes(id_));
  const std::string message = Crx3SignedMessage(signed_header_data, zip);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  size_t length = 0;
  EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key_->pkey);
  // With no output buffer this call only reports the largest possible signature size.
  EVP_DigestSign(context, nullptr, &length, reinterpret_cast<const unsigned char*>(message.data()), message.size());
  std::string signature(length, '\0');
  EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                 reinterpret_cast<const unsigned char*>(message.data()), message.size());
  EVP_MD_CTX_free(context);
  // A DER-encoded ECDSA signature varies in length and can be shorter than that maximum, so the
  // unused tail is cut off.
  signature.resize(length);
  // Field 10000 must carry the very bytes that were signed, or verification fails.
  const std::string header = ProtoField(3, Crx3Proof(public_key_, signature)) + ProtoField(10000, signed_header_data);
  // The qualification is needed because the member Crx3 hides the free function.
  return zelto::testing::Crx3(header, zip);
}

}  // namespace zelto::testing
