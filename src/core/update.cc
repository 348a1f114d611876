#include "core/update.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "core/codec.h"
#include "core/split.h"

namespace zelto::core {
namespace {

constexpr size_t kMaxVersionBytes = 40;
constexpr size_t kMaxNoteLanguages = 24;
constexpr size_t kMaxNoteLanguageKeyBytes = 16;
constexpr size_t kMaxNoteLines = 12;
constexpr size_t kMaxNoteLineBytes = 400;
constexpr size_t kDigestHexDigits = 64;
constexpr size_t kFileChunkBytes = 1 << 20;

// Whether `url` may be opened or downloaded from: https anywhere, plain http
// only to this machine. The prefix test is exact (no case folding, no
// trimming). A URL with a user name or password is refused as well: besides
// hiding the real host of a page behind a trusted-looking name, the form
// "http://localhost:1@example.com/" would pass the prefix test while sending
// plain http to another machine. The authority is taken up to the first '/',
// '?' or '#' as URI parsers see it; a '\' there is refused too, because web
// URL parsers end the authority at it while others do not.
bool SafeUrl(std::string_view url) {
  constexpr std::string_view kSecure = "https://";
  if (!url.starts_with(kSecure)) {
    bool local = false;
    for (std::string_view host : {std::string_view("http://127.0.0.1"),
                                  std::string_view("http://localhost")}) {
      if (url.starts_with(host) &&
          (url.size() == host.size() || url[host.size()] == ':' || url[host.size()] == '/')) {
        local = true;
      }
    }
    if (!local) return false;
  }
  size_t start = url.find("://") + 3;
  std::string_view authority = url.substr(start, url.find_first_of("/?#", start) - start);
  return authority.find_first_of("@\\") == std::string_view::npos;
}

// 1 to 9 ASCII digits, so that the value always fits and compares exactly.
bool IsNumericIdentifier(std::string_view text) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

int64_t DecimalValue(std::string_view digits) {
  int64_t value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return value;
}

// The numbers of a dotted release part such as "1.10.0"; nothing when any
// piece is not a numeric identifier.
std::optional<std::vector<int64_t>> ParseRelease(std::string_view text) {
  std::vector<int64_t> numbers;
  for (std::string_view piece : Split(text, '.')) {
    if (!IsNumericIdentifier(piece)) return std::nullopt;
    numbers.push_back(DecimalValue(piece));
  }
  if (numbers.empty()) return std::nullopt;
  return numbers;
}

std::string_view ReleasePartOf(std::string_view version) {
  return version.substr(0, version.find('-'));
}

int Sign(int64_t difference) { return difference < 0 ? -1 : (difference > 0 ? 1 : 0); }

int ComparePreReleaseIdentifiers(std::string_view a, std::string_view b) {
  bool a_numeric = IsNumericIdentifier(a);
  bool b_numeric = IsNumericIdentifier(b);
  if (a_numeric && b_numeric) return Sign(DecimalValue(a) - DecimalValue(b));
  if (a_numeric) return -1;
  if (b_numeric) return 1;
  // char_traits<char> compares bytes as unsigned values.
  return Sign(a.compare(b));
}

}  // namespace

std::optional<UpdateInfo> ParseUpdateManifest(const json::Value& manifest) {
  if (!manifest.is_object()) return std::nullopt;
  UpdateInfo info;
  info.version = json::Str(manifest, "version");
  info.date = json::Str(manifest, "date");
  info.page = json::Str(manifest, "page");
  // Unlike the comparison, acceptance does not strip a leading 'v' or build
  // metadata: the service is expected to send a plain release text.
  if (info.version.size() > kMaxVersionBytes) return std::nullopt;
  if (!ParseRelease(ReleasePartOf(info.version))) return std::nullopt;
  if (!SafeUrl(info.page)) return std::nullopt;

  // Object members come in ascending byte order of their keys, so the 24
  // languages kept are the 24 smallest acceptable keys.
  const auto& notes = json::Obj(manifest, "notes").get_ref<const json::Value::object_t&>();
  for (const auto& [language, lines] : notes) {
    if (info.notes.size() == kMaxNoteLanguages) break;
    if (language.size() > kMaxNoteLanguageKeyBytes || !lines.is_array()) continue;
    std::vector<std::string>& kept = info.notes[language];
    for (const json::Value& line : lines) {
      if (kept.size() == kMaxNoteLines) break;
      if (!line.is_string()) continue;
      // A byte cut: it may split a multi-byte character, which the writer of
      // update.json replaces when it stores the line again.
      kept.push_back(line.get_ref<const std::string&>().substr(0, kMaxNoteLineBytes));
    }
  }

  const json::Value& download = json::Obj(manifest, "download");
  std::string package_url = json::Str(download, "url");
  std::string checksum_url = json::Str(download, "sha256Url");
  if (SafeUrl(package_url) && SafeUrl(checksum_url)) {
    info.package_url = std::move(package_url);
    info.checksum_url = std::move(checksum_url);
  }
  return info;
}

int CompareVersions(std::string_view a, std::string_view b) {
  struct Parts {
    std::string_view release;
    std::optional<std::string_view> pre_release;
  };
  auto split = [](std::string_view version) {
    if (!version.empty() && (version[0] == 'v' || version[0] == 'V')) version.remove_prefix(1);
    version = version.substr(0, version.find('+'));
    size_t dash = version.find('-');
    if (dash == std::string_view::npos) return Parts{version, std::nullopt};
    return Parts{version.substr(0, dash), version.substr(dash + 1)};
  };
  Parts left = split(a);
  Parts right = split(b);

  auto left_numbers = ParseRelease(left.release);
  auto right_numbers = ParseRelease(right.release);
  if (!left_numbers || !right_numbers) {
    return static_cast<int>(left_numbers.has_value()) - static_cast<int>(right_numbers.has_value());
  }
  size_t positions = std::max(left_numbers->size(), right_numbers->size());
  for (size_t i = 0; i < positions; ++i) {
    int64_t l = i < left_numbers->size() ? (*left_numbers)[i] : 0;
    int64_t r = i < right_numbers->size() ? (*right_numbers)[i] : 0;
    if (l != r) return Sign(l - r);
  }

  if (!left.pre_release || !right.pre_release) {
    return static_cast<int>(!left.pre_release.has_value()) -
           static_cast<int>(!right.pre_release.has_value());
  }
  std::vector<std::string_view> left_ids = Split(*left.pre_release, '.');
  std::vector<std::string_view> right_ids = Split(*right.pre_release, '.');
  for (size_t i = 0; i < left_ids.size() && i < right_ids.size(); ++i) {
    int order = ComparePreReleaseIdentifiers(left_ids[i], right_ids[i]);
    if (order != 0) return order;
  }
  return Sign(static_cast<int64_t>(left_ids.size()) - static_cast<int64_t>(right_ids.size()));
}

std::string_view UpdatePlatform() { return "linux-deb"; }

std::string Sha256File(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return {};
  std::string chunk(kFileChunkBytes, '\0');
  Sha256Hasher hasher;
  while (true) {
    size_t read = std::fread(chunk.data(), 1, chunk.size(), file.get());
    hasher.Update(std::string_view(chunk.data(), read));
    if (read < chunk.size()) break;
  }
  // A directory opens but fails on the first read; a package that cannot be
  // read whole has no digest, rather than the digest of its readable start.
  if (std::ferror(file.get())) return {};
  return HexEncode(hasher.Finish());
}

std::string ParseSha256File(std::string_view text) {
  std::string digest;
  for (char c : text) {
    bool digit = c >= '0' && c <= '9';
    bool lower = c >= 'a' && c <= 'f';
    bool upper = c >= 'A' && c <= 'F';
    if (!digit && !lower && !upper) {
      if (!digest.empty()) return {};
      continue;
    }
    digest.push_back(upper ? static_cast<char>(c - 'A' + 'a') : c);
    if (digest.size() == kDigestHexDigits) return digest;
  }
  return {};
}

}  // namespace zelto::core
