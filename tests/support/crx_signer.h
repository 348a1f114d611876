// A signing key made by the test itself, and the CRX3 packages it signs, so
// install tests use real, verifiable packages without any stored key.
#pragma once

#include <memory>
#include <string>

namespace zelto::testing {

class CrxSigner {
 public:
  // A fresh P-256 key.
  CrxSigner();
  ~CrxSigner();
  CrxSigner(const CrxSigner&) = delete;
  CrxSigner& operator=(const CrxSigner&) = delete;

  // The public key as DER SubjectPublicKeyInfo, and the id it gives.
  const std::string& public_key() const { return public_key_; }
  const std::string& id() const { return id_; }

  // A CRX3 package of `zip`, signed with this key.
  std::string Crx3(const std::string& zip) const;

 private:
  struct Key;
  std::unique_ptr<Key> key_;
  std::string public_key_;
  std::string id_;
};

}  // namespace zelto::testing
