/*
 * Checks how extension ids are derived and recognised, how store download addresses are built, and
 * how CRX packages of versions 2 and 3 are taken apart. The packages are assembled in memory by
 * builder helpers, field by field, so a test can leave out, repeat or damage a single part. The
 * keys and signatures are plain words: ParseCrx picks the key that fits the id and returns what a
 * signature check would need, but does not check the signature itself.
 */
#include "core/crx.h"

#include <gtest/gtest.h>

#include <string>

#include "support/crx_builder.h"

namespace zelto::core {
namespace {

using zelto::testing::Crx2;
using zelto::testing::Crx3;
using zelto::testing::Crx3Proof;
using zelto::testing::Crx3SignedHeaderData;
using zelto::testing::CrxIdBytes;
using zelto::testing::ProtoField;
using zelto::testing::ProtoVarint;

// Ids of these keys, computed with Python's hashlib.
constexpr char kIdOfEmpty[] = "odlameecjipmbmbejkplpemijjgpljce";
constexpr char kIdOfAbc[] = "lkhibglpipabmpokebebeanofnkocccd";
constexpr char kKeyA[] = "key-A";
constexpr char kIdOfKeyA[] = "lhjdalnjelcondenlfjmoiahnodhappk";
constexpr char kKeyB[] = "key-B";
constexpr char kIdOfKeyB[] = "icgclikfbjfmkdomfdhhphnhfdlepink";

// Field 10000 of the header carries the signed data, which in turn holds the declared id.
std::string SignedData(const char* id) { return ProtoField(10000, Crx3SignedHeaderData(CrxIdBytes(id))); }

// The first 16 bytes of the SHA-256 digest become 32 letters, one for each hex digit, with a for 0
// and p for 15. The digest of abc starts with ba7816bf, which gives lkhibglp.
TEST(ExtensionIdFromPublicKey, IsTheDigestPrefixInLettersAToP) {
  EXPECT_EQ(ExtensionIdFromPublicKey(""), kIdOfEmpty);
  EXPECT_EQ(ExtensionIdFromPublicKey("abc"), kIdOfAbc);
  EXPECT_EQ(UnpackedExtensionId("abc"), kIdOfAbc);
  EXPECT_TRUE(IsValidExtensionId(kIdOfAbc));
}

// Each row differs from a valid id in one respect: a letter too few, one too many, capitals, q as
// the first letter past p, and a digit.
TEST(IsValidExtensionId, AcceptsOnly32LettersAToP) {
  EXPECT_FALSE(IsValidExtensionId("lkhibglpipabmpokebebeanofnkoccc"));
  EXPECT_FALSE(IsValidExtensionId("lkhibglpipabmpokebebeanofnkocccda"));
  EXPECT_FALSE(IsValidExtensionId("LKHIBGLPIPABMPOKEBEBEANOFNKOCCCD"));
  EXPECT_FALSE(IsValidExtensionId("lkhibglpipabmpokebebeanofnkocccq"));
  EXPECT_FALSE(IsValidExtensionId("lkhibglpipabmpokebebeanofnkoccc1"));
}

// A run of 33 letters gives nothing, not its first or last 32. Characters outside a to p end a
// run, including the bytes of a non-ASCII letter.
TEST(ExtensionIdFromInput, TakesTheLastRunOfExactly32Letters) {
  const std::string id = kIdOfAbc;
  const std::string other = kIdOfKeyA;
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {id, id},
      {"https://chromewebstore.google.com/detail/some-name/" + id, id},
      {"https://chromewebstore.google.com/detail/" + other + "/" + id + "?hl=en", id},
      {id + "a", ""},
      {"LKHIBGLPIPABMPOKEBEBEANOFNKOCCCD", ""},
      {id.substr(1), ""},
      {"\xC3\xA9" + id + "\xC3\xA9", id},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(ExtensionIdFromInput(c.input), c.expected);
  }
}

TEST(CrxDownloadUrl, BuildsTheStoreEndpoints) {
  EXPECT_EQ(CrxDownloadUrl("edge", kIdOfAbc, "156.0.8078.96"),
            std::string("https://edge.microsoft.com/extensionwebstorebase/v1/crx?response=redirect&x=id%3D") +
                kIdOfAbc + "%26installsource%3Dondemand%26uc");
  const std::string chrome =
      std::string("https://clients2.google.com/service/update2/crx?response=redirect&acceptformat=crx3"
                  "&prodversion=156.0.8078.96&x=id%3D") +
      kIdOfAbc + "%26installsource%3Dondemand%26uc";
  EXPECT_EQ(CrxDownloadUrl("chrome", kIdOfAbc, "156.0.8078.96"), chrome);
  // The store name is compared exactly, so Edge with a capital falls through to the Chrome
  // address. The value of x is itself escaped: %3D stands for = and %26 for &.
  EXPECT_EQ(CrxDownloadUrl("Edge", kIdOfAbc, "156.0.8078.96"), chrome);
}

TEST(ParseCrx, ReadsVersion2) {
  CrxPackage package = ParseCrx(Crx2("abc", "SIG", "PK-zip"));
  ASSERT_TRUE(package.ok);
  EXPECT_EQ(package.public_key, "abc");
  EXPECT_EQ(package.id, kIdOfAbc);
  EXPECT_EQ(package.zip, "PK-zip");
  EXPECT_EQ(package.signature.algorithm, CrxSignatureAlgorithm::kRsaSha1);
  EXPECT_EQ(package.signature.signature, "SIG");
  // In version 2 the signature covers the archive alone, so nothing has to be hashed ahead of it.
  EXPECT_EQ(package.signature.signed_prefix, "");

  // Without a signature the archive follows the key directly.
  package = ParseCrx(Crx2("abc", "", "PK-zip"));
  ASSERT_TRUE(package.ok);
  EXPECT_EQ(package.zip, "PK-zip");
}

// Field 2 holds RSA proofs and field 3 ECDSA proofs. The declared id belongs to key-B, so the
// first proof is passed over although it is well formed.
TEST(ParseCrx, PicksTheProofWhoseKeyGivesTheDeclaredId) {
  std::string header = ProtoField(2, Crx3Proof(kKeyA, "sig-A")) + ProtoField(3, Crx3Proof(kKeyB, "sig-B")) +
                       SignedData(kIdOfKeyB);
  CrxPackage package = ParseCrx(Crx3(header, "PK-zip"));
  ASSERT_TRUE(package.ok);
  EXPECT_EQ(package.public_key, kKeyB);
  EXPECT_EQ(package.id, kIdOfKeyB);
  EXPECT_EQ(package.zip, "PK-zip");
  EXPECT_EQ(package.signature.algorithm, CrxSignatureAlgorithm::kEcdsaSha256);
  EXPECT_EQ(package.signature.signature, "sig-B");
  const std::string signed_header_data = Crx3SignedHeaderData(CrxIdBytes(kIdOfKeyB));
  // Sixteen bytes of text with its closing zero, then the length 18 as four little-endian bytes: a
  // tag, a length and the 16 id bytes. The explicit 20 is needed because the literal contains
  // zeros.
  EXPECT_EQ(package.signature.signed_prefix,
            std::string("CRX3 SignedData\0\x12\0\0\0", 20) + signed_header_data);

  // The RSA proof is chosen the same way.
  header = ProtoField(2, Crx3Proof(kKeyA, "sig-A")) + SignedData(kIdOfKeyA);
  package = ParseCrx(Crx3(header, "PK-zip"));
  ASSERT_TRUE(package.ok);
  EXPECT_EQ(package.id, kIdOfKeyA);
  EXPECT_EQ(package.signature.algorithm, CrxSignatureAlgorithm::kRsaSha256);
}

TEST(ParseCrx, LastCrxIdWinsAndAHeaderMayEndTheFile) {
  // Both ids have a matching proof in the header, so only the order of the ids decides.
  std::string two_ids = ProtoField(1, CrxIdBytes(kIdOfKeyB)) + ProtoField(1, CrxIdBytes(kIdOfKeyA));
  std::string header = ProtoField(2, Crx3Proof(kKeyA, "s")) + ProtoField(2, Crx3Proof(kKeyB, "s")) +
                       ProtoField(10000, two_ids);
  CrxPackage package = ParseCrx(Crx3(header, ""));
  ASSERT_TRUE(package.ok);
  EXPECT_EQ(package.id, kIdOfKeyA);
  EXPECT_EQ(package.zip, "");

  // Varint, fixed 64-bit and fixed 32-bit fields are skipped.
  std::string scalars = ProtoVarint(5 << 3 | 0) + ProtoVarint(300) + ProtoVarint(6 << 3 | 1) +
                        std::string(8, 'x') + ProtoVarint(7 << 3 | 5) + std::string(4, 'y');
  package = ParseCrx(Crx3(scalars + ProtoField(2, Crx3Proof(kKeyA, "s")) + SignedData(kIdOfKeyA), "z"));
  EXPECT_TRUE(package.ok);
}

TEST(ParseCrx, RefusesUnusablePackages) {
  const std::string good_header = ProtoField(2, Crx3Proof(kKeyA, "s")) + SignedData(kIdOfKeyA);
  const std::string good = Crx3(good_header, "PK");
  // Shows that the undamaged package parses, so a row built from it fails because of its own
  // defect.
  ASSERT_TRUE(ParseCrx(good).ok);
  std::string version4 = good;
  // The version follows the four magic bytes, lowest byte first.
  version4[4] = 4;
  std::string wrong_magic = good;
  wrong_magic[0] = 'c';
  std::string long_id = ProtoField(10000, ProtoField(1, CrxIdBytes(kIdOfKeyA) + "x"));
  struct Case {
    const char* label;
    std::string bytes;
  };
  // The 12 in the cut-off version 3 row is magic, version and header length, so the header lacks
  // its last byte. The version 2 row keeps 4 of the 6 bytes of key and signature. A varint has at
  // most ten bytes, so the eleven-byte one must be refused.
  const Case cases[] = {
      {"15 bytes", std::string("Cr24\x02\0\0\0\0\0\0\0\0\0\0", 15)},
      {"wrong magic", wrong_magic},
      {"version 4", version4},
      {"version 2 lengths past the end", Crx2("abc", "sig", "").substr(0, 20)},
      {"version 3 header past the end", good.substr(0, 12 + good_header.size() - 1)},
      {"id matches no key", Crx3(ProtoField(2, Crx3Proof(kKeyB, "s")) + SignedData(kIdOfKeyA), "PK")},
      {"no key at all", Crx3(SignedData(kIdOfKeyA), "PK")},
      {"no id", Crx3(ProtoField(2, Crx3Proof(kKeyA, "s")), "PK")},
      {"id of 17 bytes", Crx3(ProtoField(2, Crx3Proof(kKeyA, "s")) + long_id, "PK")},
      {"group field", Crx3(good_header + ProtoVarint(9 << 3 | 3), "PK")},
      {"field length past the header", Crx3(good_header + ProtoVarint(9 << 3 | 2) + ProtoVarint(50), "PK")},
      {"varint past the header", Crx3(good_header + "\x80", "PK")},
      {"eleven-byte varint", Crx3(good_header + std::string(10, '\xff') + "\x01", "PK")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_FALSE(ParseCrx(c.bytes).ok);
  }
}

}  // namespace
}  // namespace zelto::core
