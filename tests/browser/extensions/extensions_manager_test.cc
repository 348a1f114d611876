/*
 * Drives ExtensionsManager on a temporary folder: packages are built in memory, written to disk
 * and installed, then the reported result is checked against the manager's entries, the saved
 * registry and the files on disk. Installs answer through a completion, so they go through one
 * fixture helper that spins until the answer arrives. The store tests extend the same fixture and
 * point the store addresses at a local site, whose request counts show which store was asked.
 * Failed installs are checked as closely as good ones, since they must leave entries, files and
 * the change count as they were.
 */
#include "browser/extensions/extensions_manager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/codec.h"
#include "core/crx.h"
#include "core/extension_shim.h"
#include "core/files.h"
#include "support/crx_signer.h"
#include "support/engine_test_support.h"
#include "support/test_site.h"
#include "support/test_support.h"
#include "support/zip_builder.h"

namespace zelto {
namespace {

namespace fs = std::filesystem;
using testing::BuildZip;
using testing::CrxSigner;
using testing::TempDir;
using testing::TestSite;
using Result = ExtensionsManager::Result;

// Joins the arguments into the JSON without escaping, so a quote or backslash in either would
// break the manifest.
std::string Manifest(const std::string& name, const std::string& version) {
  return R"({"manifest_version": 3, "name": ")" + name + R"(", "version": ")" + version + R"("})";
}

// The manifest sits at the archive root here. Cases that need a top folder, or no manifest, call
// BuildZip themselves.
std::string ExtensionZip(const std::string& name, const std::string& version) {
  return BuildZip({{"manifest.json", Manifest(name, version)}, {"page.html", "<p>hi</p>"}});
}

// Entries of the Extensions folder whose names begin with a dot: staging and
// scratch folders that must never outlive an install.
std::vector<std::string> LeftOvers(const std::string& root) {
  std::vector<std::string> names;
  std::error_code error;
  // The error-code overloads keep a missing folder from throwing: the loop ends at once and the
  // list stays empty.
  for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with('.')) names.push_back(name);
  }
  return names;
}

class ExtensionsManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root());
    manager_ = std::make_unique<ExtensionsManager>(root(), [this] { ++changes_; });
  }

  std::string root() const { return dir_.Child("Extensions"); }

  // Runs an install and waits for its one result.
  template <typename Start>
  Result Install(Start start) {
    std::optional<Result> result;
    int calls = 0;
    start([&](Result r) {
      ++calls;
      result = std::move(r);
    });
    EXPECT_TRUE(testing::SpinUntil([&] { return result.has_value(); }));
    // This condition never holds, so the spin runs to its limit. That gives a wrong second answer
    // time to arrive and raise calls to 2 before the check.
    testing::SpinUntil([] { return false; }, 50);
    EXPECT_EQ(calls, 1);
    // Without an answer the caller gets a failed result with the code "none", which shows up in
    // its own checks, instead of reading an empty optional.
    return result.value_or(Result(false, "none", ""));
  }

  // The package is written beside the Extensions folder, not inside it, so the file itself can't
  // be mistaken for something an install left there.
  Result InstallFile(const std::string& name, const std::string& bytes) {
    const std::string path = dir_.Child(name);
    testing::WriteFileForTest(path, bytes);
    return Install([&](ExtensionsManager::Completion done) { manager_->InstallFromFile(path, done); });
  }

  // Members are destroyed in reverse order, so the manager goes before dir_, which holds the
  // folder it works in.
  TempDir dir_;
  std::unique_ptr<ExtensionsManager> manager_;
  int changes_ = 0;
};

TEST_F(ExtensionsManagerTest, InstallsSignedCrxZipAndFolder) {
  CrxSigner signer;
  // Names and contents disagree here: the CRX is called a.zip and the plain zip below b.crx. Both
  // must install, so the suffix can't decide how a file is read.
  Result crx = InstallFile("a.zip", signer.Crx3(ExtensionZip("Crx One", "1.0")));
  ASSERT_TRUE(crx.ok) << crx.code;
  EXPECT_EQ(crx.code, "extensions.added");
  EXPECT_EQ(crx.name, "Crx One");

  Result zip = InstallFile("b.crx", BuildZip({{"top/", ""}, {"top/manifest.json", Manifest("Zip Two", "2")}}));
  ASSERT_TRUE(zip.ok) << zip.code;

  const std::string unpacked = dir_.Child("unpacked");
  fs::create_directories(unpacked);
  testing::WriteFileForTest(unpacked + "/manifest.json", Manifest("Folder Three", "3"));
  ASSERT_TRUE(Install([&](auto done) { manager_->AddFolder(unpacked, done); }).ok);
  // The trailing slash names the same folder again. The call must succeed without adding an entry,
  // which is why four installs end in 3 entries but 4 reported changes.
  ASSERT_TRUE(Install([&](auto done) { manager_->AddFolder(unpacked + "/", done); }).ok);

  const auto& entries = manager_->entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].id, signer.id());
  EXPECT_EQ(entries[0].source, "file");
  // The stored path is the canonical one, so the expected value is resolved too; a symbolic link
  // in the temporary path would otherwise make the strings differ.
  EXPECT_EQ(entries[0].dir, fs::canonical(root() + "/" + signer.id()).string());
  // The package's key goes into the manifest, so the engine gives the
  // extension the id of its package.
  EXPECT_EQ(json::Str(core::ReadExtensionJson(entries[0].dir + "/manifest.json"), "key"),
            core::Base64Encode(signer.public_key()));

  EXPECT_EQ(entries[1].name, "Zip Two");
  // A plain zip carries no signer's key to give it an id. Its folder gets a local name instead,
  // and the id is computed from that folder's path.
  EXPECT_TRUE(fs::path(entries[1].dir).filename().string().starts_with("local-"));
  EXPECT_EQ(entries[1].id, core::UnpackedExtensionId(entries[1].dir));
  // The archive held top/manifest.json, so finding the manifest directly in the entry's folder
  // shows that the single top folder was dropped.
  EXPECT_TRUE(fs::exists(entries[1].dir + "/manifest.json"));

  EXPECT_EQ(entries[2].source, "folder");
  // An added folder is registered where it is and not copied below the root.
  EXPECT_EQ(entries[2].dir, fs::canonical(unpacked).string());
  EXPECT_EQ(entries[2].id, core::UnpackedExtensionId(entries[2].dir));

  EXPECT_TRUE(LeftOvers(root()).empty());
  EXPECT_TRUE(manager_->restart_needed());
  EXPECT_EQ(changes_, 4);
  // A second registry object reads from disk, so this proves that the entries were saved and not
  // just held in memory.
  core::ExtensionRegistry saved(root());
  ASSERT_TRUE(saved.Load());
  EXPECT_EQ(saved.entries.size(), 3u);
}

TEST_F(ExtensionsManagerTest, RefusesBadPackagesAndLeavesNothingBehind) {
  CrxSigner signer;
  std::string tampered = signer.Crx3(ExtensionZip("T", "1"));
  // Flips one bit in the zip data, which follows the CRX header and is covered by the signature.
  // The header still parses, so the refusal has to come from checking the signature.
  tampered[tampered.size() - 30] ^= 1;
  struct Case {
    const char* what;
    std::string bytes;
    const char* code;
  };
  // The same defect can have a different code in each wrapping: a missing manifest is
  // invalidManifest in a zip but missingManifest in a CRX, and an unsafe path is invalidPackage or
  // corrupt. A name such as a..js is refused although it would stay inside the folder. The
  // localised name is short in the manifest and reaches 600 characters only through its message,
  // so the length must be checked after the lookup.
  const std::vector<Case> cases = {
      {"not a package", "plain text", "extensions.invalidPackage"},
      {"zip without manifest", BuildZip({{"a.js", "1"}}), "extensions.invalidManifest"},
      {"zip of folders only", BuildZip({{"a/", ""}}), "extensions.invalidPackage"},
      {"zip with two top folders", BuildZip({{"a/manifest.json", Manifest("A", "1")}, {"b/x", "1"}}),
       "extensions.invalidManifest"},
      {"zip with a parent step", BuildZip({{"manifest.json", Manifest("A", "1")}, {"../x.js", "1"}}),
       "extensions.invalidPackage"},
      {"zip with a doubled dot", BuildZip({{"manifest.json", Manifest("A", "1")}, {"a..js", "1"}}),
       "extensions.invalidPackage"},
      {"crx with a hostile entry", signer.Crx3(BuildZip({{"/etc/x", "1"}})), "extensions.corrupt"},
      {"crx without manifest", signer.Crx3(BuildZip({{"a.js", "1"}})), "extensions.missingManifest"},
      {"crx with a bad manifest", signer.Crx3(BuildZip({{"manifest.json", R"({"name": "N"})"}})),
       "extensions.invalidManifest"},
      {"crx with a forged signature", tampered, "extensions.badSignature"},
      {"crx header only", "Cr24\x03", "extensions.unknownFormat"},
      // Manifests no real extension needs: a huge name, an overlong
      // description, a localised name that grows too long, a huge file.
      {"zip with a 5 MiB name", BuildZip({{"manifest.json", Manifest(std::string(5 << 20, 'n'), "1")}}),
       "extensions.invalidPackage"},
      {"zip with a long description",
       BuildZip({{"manifest.json", R"({"manifest_version": 3, "name": "D", "version": "1", "description": ")" +
                                       std::string(5000, 'd') + R"("})"}}),
       "extensions.invalidPackage"},
      {"zip with a long localised name",
       BuildZip({{"manifest.json", R"({"manifest_version": 3, "name": "__MSG_n__", "version": "1", "default_locale": "en"})"},
                 {"_locales/en/messages.json", R"({"n": {"message": ")" + std::string(600, 'x') + R"("}})"}}),
       "extensions.invalidPackage"},
      {"zip with a 2 MiB manifest",
       BuildZip({{"manifest.json", R"({"manifest_version": 3, "name": "Big", "version": "1", "pad": ")" +
                                       std::string(2 << 20, ' ') + R"("})"}}),
       "extensions.invalidPackage"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result result = InstallFile("p.bin", c.bytes);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(result.name, "");
    // Checked inside the loop, so a forgotten staging folder is blamed on the case that made it.
    EXPECT_TRUE(LeftOvers(root()).empty());
  }
  EXPECT_FALSE(fs::exists(dir_.Child("x.js")));
  EXPECT_TRUE(manager_->entries().empty());
  // A refused install must not report a change; one callback from any case would show here.
  EXPECT_EQ(changes_, 0);
  Result unreadable = Install([&](auto done) { manager_->InstallFromFile(dir_.Child("nothing.crx"), done); });
  EXPECT_EQ(unreadable.code, "extensions.readFailed");
  Result folder = Install([&](auto done) { manager_->AddFolder(dir_.Child("nowhere"), done); });
  EXPECT_EQ(folder.code, "extensions.folderInvalid");
  fs::create_directories(dir_.Child("huge"));
  // The name limit also holds for folders added in place. The code is folderInvalid, the same as
  // for a folder that doesn't exist, where a zip would give invalidPackage.
  testing::WriteFileForTest(dir_.Child("huge/manifest.json"), Manifest(std::string(1000, 'n'), "1"));
  Result huge = Install([&](auto done) { manager_->AddFolder(dir_.Child("huge"), done); });
  EXPECT_EQ(huge.code, "extensions.folderInvalid");
  EXPECT_TRUE(manager_->entries().empty());
}

TEST_F(ExtensionsManagerTest, ReinstallReplacesTheCopyOnlyWhenTheNewOneIsGood) {
  CrxSigner signer;
  CrxSigner other;
  // Installed first so that the extension under test sits at index 1. The later check on
  // entries[1] then shows that a reinstall keeps its place in the list.
  ASSERT_TRUE(InstallFile("one.crx", other.Crx3(ExtensionZip("Other", "1"))).ok);
  ASSERT_TRUE(InstallFile("v1.crx", signer.Crx3(ExtensionZip("Mine", "1.0"))).ok);
  // Both flags are cleared before the update, which has to carry them over to the new version.
  ASSERT_TRUE(manager_->SetEnabled(signer.id(), false));
  ASSERT_TRUE(manager_->SetPinned(signer.id(), false));
  const std::string folder = root() + "/" + signer.id();

  // The same signer gives the same id, so this package aims at the installed copy. Its manifest
  // has no version and is refused; the files and the registry must both still say 1.0.
  Result broken = InstallFile("bad.crx", signer.Crx3(BuildZip({{"manifest.json", R"({"name": "Mine"})"}})));
  EXPECT_EQ(broken.code, "extensions.invalidManifest");
  EXPECT_EQ(json::Str(core::ReadExtensionJson(folder + "/manifest.json"), "version"), "1.0");
  EXPECT_EQ(manager_->registry().Find(signer.id())->version, "1.0");

  ASSERT_TRUE(InstallFile("v2.crx", signer.Crx3(ExtensionZip("Mine", "2.0"))).ok);
  const auto& entries = manager_->entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].id, signer.id());
  EXPECT_EQ(entries[1].version, "2.0");
  EXPECT_FALSE(entries[1].enabled);
  EXPECT_FALSE(entries[1].pinned);
  EXPECT_TRUE(LeftOvers(root()).empty());
}

TEST_F(ExtensionsManagerTest, RegistryChangesReportWhetherTheEntryExists) {
  const std::string unpacked = dir_.Child("unpacked");
  fs::create_directories(unpacked);
  testing::WriteFileForTest(unpacked + "/manifest.json", Manifest("F", "1"));
  ASSERT_TRUE(Install([&](auto done) { manager_->AddFolder(unpacked, done); }).ok);
  const std::string id = manager_->entries()[0].id;

  // A new manager on the same folder finds the saved entry but starts with no restart pending,
  // unlike manager_, which has just installed something. Both add to the same counter, so it is
  // reset before the calls that are counted.
  ExtensionsManager fresh(root(), [this] { ++changes_; });
  changes_ = 0;
  EXPECT_TRUE(fresh.SetPinned(id, true));
  EXPECT_FALSE(fresh.restart_needed());
  // Well formed as an extension id, but not installed: the calls return false, report no change
  // and ask for no restart.
  EXPECT_FALSE(fresh.Remove("pppppppppppppppppppppppppppppppp"));
  EXPECT_FALSE(fresh.SetEnabled("pppppppppppppppppppppppppppppppp", false));
  // The one change is the pinning, which takes effect without a restart; removing the entry below
  // does need one.
  EXPECT_EQ(changes_, 1);
  EXPECT_FALSE(fresh.restart_needed());
  EXPECT_TRUE(fresh.Remove(id));
  EXPECT_TRUE(fresh.restart_needed());
  // A folder registered in place is the user's: removing it keeps the files.
  EXPECT_TRUE(fs::exists(unpacked + "/manifest.json"));
}

TEST_F(ExtensionsManagerTest, InstallableIdOnlyForUninstalledStoreDetailPages) {
  CrxSigner signer;
  // Makes signer.id() an installed id, so its detail page yields an empty string while the same
  // address with the unknown id yields that id.
  ASSERT_TRUE(InstallFile("a.crx", signer.Crx3(ExtensionZip("A", "1"))).ok);
  const std::string id(32, 'c');
  struct Case {
    std::string url;
    std::string expected;
  };
  // A match needs https, a known store host, a detail path and an id; a query after the id is
  // ignored. Each refused address breaks one of these conditions or names the installed extension.
  const Case cases[] = {
      {"https://chromewebstore.google.com/detail/name/" + id, id},
      {"https://chrome.google.com/webstore/detail/name/" + id + "?hl=en", id},
      {"https://microsoftedge.microsoft.com/addons/detail/name/" + id, id},
      {"http://chromewebstore.google.com/detail/name/" + id, ""},
      {"https://chromewebstore.google.com/search/" + id, ""},
      {"https://chromewebstore.google.com/detail/name/", ""},
      {"https://chromewebstore.google.com/detail/name/" + signer.id(), ""},
      {"https://example.com/detail/" + id, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(manager_->InstallableIdForUrl(c.url), c.expected);
  }
}

class StoreInstallTest : public ExtensionsManagerTest {
 protected:
  // The engine must be running before a network session is created, and the base SetUp must have
  // made manager_ before its store addresses can be replaced.
  void SetUp() override {
    testing::EnsureEngineStarted();
    ExtensionsManagerTest::SetUp();
    context_ = engine::Adopt(webkit_network_session_new_ephemeral());
    // The path is the store's name and then the id, so a test can serve or count requests for one
    // store by that path.
    manager_->SetStoreUrlForTesting([this](const std::string& store, const std::string& id) {
      return site_.Url("127.0.0.1", "/" + store + "/" + id);
    });
  }
  Result FromStore(const std::string& input) {
    return Install([&](auto done) { manager_->InstallFromStore(input, context_.get(), done); });
  }

  TestSite site_;
  // Installs get the raw pointer while the fixture keeps ownership, so the session has to last
  // until the install has answered.
  engine::GObjectPtr<WebKitNetworkSession> context_;
};

TEST_F(StoreInstallTest, TriesTheStoresInOrderUntilOneDeliversAPackage) {
  CrxSigner signer;
  const std::string id = signer.id();
  // The first store answers with a web page instead of a package. That must count as no delivery
  // and lead on to the next store, not end the install.
  site_.Serve("/chrome/" + id, "text/html", "<!doctype html><p>sign in</p>");
  site_.Serve("/edge/" + id, "application/x-chrome-extension", signer.Crx3(ExtensionZip("Stored", "4.1")));

  Result result = FromStore("https://chromewebstore.google.com/detail/stored/" + id);
  ASSERT_TRUE(result.ok) << result.code;
  EXPECT_EQ(result.name, "Stored");
  EXPECT_EQ(site_.Count("/chrome/" + id), 1);
  EXPECT_EQ(site_.Count("/edge/" + id), 1);
  // The source is the store that delivered the package, even though the input was an address of
  // the other one.
  EXPECT_EQ(manager_->registry().Find(id)->source, "edge");
  EXPECT_TRUE(LeftOvers(root()).empty());

  // Input that names the Edge store asks that store alone.
  Result edge_only = FromStore("https://microsoftedge.microsoft.com/addons/detail/" + std::string(32, 'b'));
  // Nothing is served for this id, so the download fails, and the zero count below shows that
  // there was no fallback to the Chrome store.
  EXPECT_EQ(edge_only.code, "extensions.downloadFailed");
  EXPECT_EQ(site_.Count("/chrome/" + std::string(32, 'b')), 0);
  EXPECT_EQ(site_.Count("/edge/" + std::string(32, 'b')), 1);
}

TEST_F(StoreInstallTest, RefusesInputWithoutIdAndPackagesOfAnotherExtension) {
  EXPECT_EQ(FromStore("no id here").code, "extensions.unrecognized");
  // Input without an id is refused before any request is sent.
  EXPECT_TRUE(site_.requests().empty());

  CrxSigner asked;
  CrxSigner delivered;
  // The package is correctly signed, but with another key. Its signature holds, so only comparing
  // its id with the requested one can reveal the swap.
  site_.Serve("/chrome/" + asked.id(), "application/x-chrome-extension", delivered.Crx3(ExtensionZip("Swap", "1")));
  Result swapped = FromStore(asked.id());
  EXPECT_EQ(swapped.code, "extensions.idMismatch");
  EXPECT_TRUE(manager_->entries().empty());
  EXPECT_TRUE(LeftOvers(root()).empty());
}

TEST_F(StoreInstallTest, AdoptsACopyOnlyWhenItsKeyGivesTheId) {
  CrxSigner signer;
  const std::string copy = dir_.Child("Account-x/Extensions/" + signer.id() + "/1.0_0");
  fs::create_directories(copy);
  // The key ties the copy to its id: the id is derived from the public key, so it can be compared
  // with the one asked for. This manifest has no manifest_version and is still adopted.
  testing::WriteFileForTest(copy + "/manifest.json",
                            R"({"name": "Adopted", "version": "1.0", "key": ")" +
                                core::Base64Encode(signer.public_key()) + R"("})");
  Result adopted = Install([&](auto done) { manager_->AdoptInstalled(copy, signer.id(), context_.get(), done); });
  ASSERT_TRUE(adopted.ok) << adopted.code;
  EXPECT_EQ(manager_->registry().Find(signer.id())->source, "chrome");
  // A matching copy is taken from disk without asking a store.
  EXPECT_TRUE(site_.requests().empty());

  // A copy filed under an id its key does not give is fetched from the
  // stores instead.
  const std::string other(32, 'd');
  Result fetched = Install([&](auto done) { manager_->AdoptInstalled(copy, other, context_.get(), done); });
  // The site serves nothing for this id, so the fallback ends in a failed download. The request
  // count proves that it was tried, and the null lookup that the mismatched copy was not
  // registered.
  EXPECT_EQ(fetched.code, "extensions.downloadFailed");
  EXPECT_EQ(site_.Count("/chrome/" + other), 1);
  EXPECT_EQ(manager_->registry().Find(other), nullptr);
}

}  // namespace
}  // namespace zelto
