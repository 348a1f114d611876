/*
 * Builds CRX2 and CRX3 packages in memory around one small archive and checks which of them
 * OpenVerifiedCrx opens and which code it gives for the rest. Keys and signatures come straight
 * from OpenSSL, and the expected id is worked out here from SHA-256, so the verifier is not
 * compared with itself. The suite makes its keys once and shares them; a test then varies the
 * signer, the proof's key, the id or single bytes of the finished package.
 */
#include "browser/extensions/crx_verifier.h"

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "support/crx_builder.h"
#include "support/zip_builder.h"

namespace zelto {
namespace {

using zelto::testing::Crx2;
using zelto::testing::Crx3;
using zelto::testing::Crx3Proof;
using zelto::testing::Crx3SignedHeaderData;
using zelto::testing::Crx3SignedMessage;
using zelto::testing::ProtoField;

// Frees through OpenSSL, because an EVP_PKEY is not an object that delete may be used on.
struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;

// Keys are random on each run, so expectations have to be derived from the key and not written
// down as constants.
Key MakeRsaKey() { return Key(EVP_RSA_gen(2048)); }
Key MakeEcKey() { return Key(EVP_EC_gen("P-256")); }

// With `der` null, i2d_PUBKEY allocates the buffer itself, so the bytes are copied out before
// OPENSSL_free gives it back.
std::string PublicKeyDer(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  int length = i2d_PUBKEY(key, &der);
  std::string bytes(reinterpret_cast<char*>(der), static_cast<size_t>(length));
  OPENSSL_free(der);
  return bytes;
}

std::string Sign(EVP_PKEY* key, const EVP_MD* digest, const std::string& message) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  size_t length = 0;
  EXPECT_EQ(EVP_DigestSignInit(context, nullptr, digest, nullptr, key), 1);
  // Without an output buffer this call only reports how much room a signature may need; the second
  // one signs.
  EXPECT_EQ(EVP_DigestSign(context, nullptr, &length,
                           reinterpret_cast<const unsigned char*>(message.data()), message.size()), 1);
  std::string signature(length, '\0');
  EXPECT_EQ(EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                           reinterpret_cast<const unsigned char*>(message.data()), message.size()), 1);
  EVP_MD_CTX_free(context);
  // The first length is an upper bound. An ECDSA signature is DER and varies in size, so unused
  // zero bytes at the end have to be cut off.
  signature.resize(length);
  return signature;
}

// The 16 bytes an id encodes, computed apart from the code under test with
// OpenSSL's SHA-256.
std::string IdBytes(const std::string& public_key) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(public_key.data()), public_key.size(), digest);
  return std::string(reinterpret_cast<char*>(digest), 16);
}

// The id itself: each nibble of those bytes as a letter from a.
std::string IndependentId(const std::string& public_key) {
  std::string id;
  for (char byte : IdBytes(public_key)) {
    // Goes through unsigned char because a signed char from 0x80 up would be negative and give
    // characters below 'a'. Byte 0xC3 becomes 'm' (12) and 'd' (3); 16 bytes give 32 letters from
    // a to p.
    auto value = static_cast<unsigned char>(byte);
    id.push_back(static_cast<char>('a' + (value >> 4)));
    id.push_back(static_cast<char>('a' + (value & 15)));
  }
  return id;
}

// The values are the header's field numbers: MakeCrx3 casts them straight into ProtoField.
enum class Proof { kRsa = 2, kEcdsa = 3 };

// A CRX3 package: the archive signed by `signer`, the proof carrying
// `proof_key` (normally the signer's own key) and the id of `id_key`.
std::string MakeCrx3(const std::string& zip, EVP_PKEY* signer, Proof proof, const std::string& proof_key,
                     const std::string& id_key) {
  // The signature covers the id as well as the archive, so this data must exist before signing and
  // go into the header unchanged as field 10000.
  const std::string signed_header_data = Crx3SignedHeaderData(IdBytes(id_key));
  // Signs with whatever type of key `signer` is, without looking at `proof`. The refusal test
  // relies on this to file a signature under the wrong kind.
  const std::string signature = Sign(signer, EVP_sha256(), Crx3SignedMessage(signed_header_data, zip));
  const std::string header = ProtoField(static_cast<uint32_t>(proof), Crx3Proof(proof_key, signature)) +
                             ProtoField(10000, signed_header_data);
  return Crx3(header, zip);
}

class CrxVerifierTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // release() hands the keys to the raw static pointers, which own them until TearDownTestSuite
    // frees them.
    rsa_ = MakeRsaKey().release();
    other_rsa_ = MakeRsaKey().release();
    ec_ = MakeEcKey().release();
  }
  static void TearDownTestSuite() {
    EVP_PKEY_free(rsa_);
    EVP_PKEY_free(other_rsa_);
    EVP_PKEY_free(ec_);
  }

  const std::string zip_ = zelto::testing::BuildZip(
      {{"manifest.json", R"({"name":"Demo","version":"1.0","manifest_version":3})"}, {"bg.js", "1;"}});
  static EVP_PKEY* rsa_;
  static EVP_PKEY* other_rsa_;
  static EVP_PKEY* ec_;
};
EVP_PKEY* CrxVerifierTest::rsa_ = nullptr;
EVP_PKEY* CrxVerifierTest::other_rsa_ = nullptr;
EVP_PKEY* CrxVerifierTest::ec_ = nullptr;

// CRX3 signs header data and archive with SHA-256, while CRX2 signs the archive alone with SHA-1.
// Each must give back the same archive, the signer's key and the id of that key.
TEST_F(CrxVerifierTest, AcceptsPackagesSignedByTheKeyOfTheirId) {
  const std::string rsa_key = PublicKeyDer(rsa_);
  const std::string ec_key = PublicKeyDer(ec_);
  struct Case {
    const char* label;
    std::string bytes;
    std::string key;
  };
  const Case cases[] = {
      {"CRX3 with RSA", MakeCrx3(zip_, rsa_, Proof::kRsa, rsa_key, rsa_key), rsa_key},
      {"CRX3 with ECDSA", MakeCrx3(zip_, ec_, Proof::kEcdsa, ec_key, ec_key), ec_key},
      {"CRX2", Crx2(rsa_key, Sign(rsa_, EVP_sha1(), zip_), zip_), rsa_key},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    OpenedCrx opened = OpenVerifiedCrx(c.bytes);
    EXPECT_TRUE(opened.ok()) << opened.code;
    EXPECT_EQ(opened.package.id, IndependentId(c.key));
    EXPECT_EQ(opened.package.public_key, c.key);
    EXPECT_EQ(opened.package.zip, zip_);
  }
}

// Both proofs are valid over the same message, but the id belongs to the EC key, which comes
// second. Taking the first proof's key for the id would fail here.
TEST_F(CrxVerifierTest, AcceptsAnExtraProofBesideTheOneOfTheId) {
  const std::string rsa_key = PublicKeyDer(rsa_);
  const std::string ec_key = PublicKeyDer(ec_);
  const std::string signed_header_data = Crx3SignedHeaderData(IdBytes(ec_key));
  const std::string message = Crx3SignedMessage(signed_header_data, zip_);
  const std::string header = ProtoField(2, Crx3Proof(rsa_key, Sign(rsa_, EVP_sha256(), message))) +
                             ProtoField(3, Crx3Proof(ec_key, Sign(ec_, EVP_sha256(), message))) +
                             ProtoField(10000, signed_header_data);
  OpenedCrx opened = OpenVerifiedCrx(Crx3(header, zip_));
  EXPECT_TRUE(opened.ok()) << opened.code;
  EXPECT_EQ(opened.package.id, IndependentId(ec_key));
}

// Each row breaks one thing. A readable package whose signature does not hold gives
// kCrxBadSignature; one whose header cannot be read, or whose proofs do not include the key of the
// declared id, gives kCrxUnknownFormat.
TEST_F(CrxVerifierTest, RefusesForgedTamperedAndTruncatedPackages) {
  const std::string rsa_key = PublicKeyDer(rsa_);
  const std::string other_key = PublicKeyDer(other_rsa_);
  const std::string ec_key = PublicKeyDer(ec_);
  const std::string good = MakeCrx3(zip_, rsa_, Proof::kRsa, rsa_key, rsa_key);
  const std::string good_crx2 = Crx2(rsa_key, Sign(rsa_, EVP_sha1(), zip_), zip_);

  std::string tampered_archive = good;
  // The archive ends the package, so 30 bytes from the end is inside it and the header stays
  // intact.
  tampered_archive[tampered_archive.size() - 30] ^= 0x01;
  std::string tampered_signature = good;
  // Skips the key, then the short tag and length before the signature, to land within its 256
  // bytes.
  tampered_signature[tampered_signature.find(rsa_key) + rsa_key.size() + 10] ^= 0x01;
  std::string tampered_crx2 = good_crx2;
  tampered_crx2.back() ^= 0x01;
  // The same archive with one more byte, as if it had been appended to.
  std::string extended = good + "x";

  struct Case {
    const char* label;
    std::string bytes;
    const char* code;
  };
  // An RSA-2048 public key alone takes 294 bytes in DER, so a cut at 200 ends inside the header,
  // while dropping the last 10 bytes touches only the archive. In the row about the declared id
  // the signature itself is valid for `other_key`; only the id disagrees.
  const Case cases[] = {
      {"archive changed after signing", tampered_archive, kCrxBadSignature},
      {"signature changed", tampered_signature, kCrxBadSignature},
      {"CRX2 archive changed", tampered_crx2, kCrxBadSignature},
      {"bytes appended", extended, kCrxBadSignature},
      {"archive cut short", good.substr(0, good.size() - 10), kCrxBadSignature},
      {"header cut short", good.substr(0, 200), kCrxUnknownFormat},
      {"signed by another key than the proof names",
       MakeCrx3(zip_, other_rsa_, Proof::kRsa, rsa_key, rsa_key), kCrxBadSignature},
      {"proof key does not give the declared id",
       MakeCrx3(zip_, other_rsa_, Proof::kRsa, other_key, rsa_key), kCrxUnknownFormat},
      {"RSA signature filed as an ECDSA proof", MakeCrx3(zip_, rsa_, Proof::kEcdsa, rsa_key, rsa_key),
       kCrxBadSignature},
      {"ECDSA signature filed as an RSA proof", MakeCrx3(zip_, ec_, Proof::kRsa, ec_key, ec_key),
       kCrxBadSignature},
      {"CRX2 signed with SHA-256 instead of SHA-1", Crx2(rsa_key, Sign(rsa_, EVP_sha256(), zip_), zip_),
       kCrxBadSignature},
      {"CRX2 signed by another key", Crx2(rsa_key, Sign(other_rsa_, EVP_sha1(), zip_), zip_),
       kCrxBadSignature},
      {"CRX2 without signature", Crx2(rsa_key, "", zip_), kCrxBadSignature},
      {"key that is no key", Crx2("not a key", Sign(rsa_, EVP_sha1(), zip_), zip_), kCrxBadSignature},
      {"key with trailing bytes", Crx2(rsa_key + "x", Sign(rsa_, EVP_sha1(), zip_), zip_), kCrxBadSignature},
      {"not a package", zip_, kCrxUnknownFormat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(OpenVerifiedCrx(c.bytes).code, c.code);
  }
}

}  // namespace
}  // namespace zelto
