/*
 * Turns locale names from the system or the user into canonical language tags and derives
 * everything else from those. NormalizeLocale is the gate: LocaleRegion, LocaleFallbacks and
 * TranslationLanguage pass their input through it first and treat its empty result as invalid.
 * MatchLocale and WebLanguages then build on the fallback chains. Normalising a canonical tag
 * again leaves it unchanged, so results can be fed back in, and no state is kept between calls.
 */
#include "core/locale.h"

#include <algorithm>

#include "core/ascii.h"

namespace zelto::core {
namespace {

constexpr size_t kMaxInputLength = 80;
constexpr size_t kMaxWebLanguages = 10;

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// True when every character is an ASCII letter (also for the empty string).
bool Alpha(std::string_view text) { return std::all_of(text.begin(), text.end(), IsAsciiLetter); }

// Splits at every "-". A trailing "-" gives no empty last piece; a leading one
// gives an empty first piece.
std::vector<std::string> Parts(std::string_view text) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start < text.size()) {
    size_t dash = text.find('-', start);
    if (dash == std::string_view::npos) dash = text.size();
    parts.emplace_back(text.substr(start, dash - start));
    start = dash + 1;
  }
  return parts;
}

// Keeps the position of the first occurrence, so a tag added early stays ahead when a later chain
// yields it again.
void Add(std::vector<std::string>& list, const std::string& value) {
  if (value.empty() || std::find(list.begin(), list.end(), value) != list.end()) return;
  list.push_back(value);
}

// The text before the encoding (".UTF-8") and the modifier ("@euro").
std::string_view WithoutEncoding(std::string_view text) {
  return text.substr(0, text.find_first_of(".@"));
}

}  // namespace

std::string NormalizeLocale(std::string_view input) {
  if (input.empty() || input.size() > kMaxInputLength) return {};
  std::string text(WithoutEncoding(input));
  std::replace(text.begin(), text.end(), '_', '-');
  // Checked before Parts, which would silently drop a trailing "-". A leading "-" passes here and
  // fails below, because it makes the language piece empty.
  if (text.empty() || text.back() == '-' || text.find("--") != std::string::npos) return {};
  if (text == "C" || text == "POSIX") return "en-US";

  std::vector<std::string> parts = Parts(text);
  const std::string& language = parts.front();
  if (language.size() < 2 || language.size() > 3 || !Alpha(language)) return {};
  std::string result = AsciiLowered(language);
  for (size_t i = 1; i < parts.size(); ++i) {
    const std::string& piece = parts[i];
    if (piece.empty() || piece.size() > 8) return {};
    for (char c : piece) {
      if (!IsAsciiLetter(c) && !IsAsciiDigit(c)) return {};
    }
    // A singleton starts an extension or private-use section: drop the rest.
    if (piece.size() == 1) return result;
    std::string subtag = AsciiLowered(piece);
    // Case follows the length of the piece: "tw" becomes "TW", "HANT" becomes "Hant", and others
    // such as "419" or "valencia" stay in lower case.
    if (Alpha(subtag) && subtag.size() == 2) {
      for (char& c : subtag) c = Upper(c);
    } else if (Alpha(subtag) && subtag.size() == 4) {
      subtag[0] = Upper(subtag[0]);
    }
    result += '-';
    result += subtag;
  }
  return result;
}

bool IsRegion(std::string_view text) {
  return text.size() == 2 && text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'A' && text[1] <= 'Z';
}

std::string LocaleRegion(std::string_view input) {
  // Tested before normalising, which turns "C" into "en-US" and would report a region "US" that
  // nobody chose.
  std::string_view base = WithoutEncoding(input);
  if (base == "C" || base == "POSIX") return {};
  std::vector<std::string> parts = Parts(NormalizeLocale(input));
  for (size_t i = 1; i < parts.size(); ++i) {
    if (IsRegion(parts[i])) return parts[i];
  }
  return {};
}

std::vector<std::string> LocaleFallbacks(std::string_view input) {
  std::vector<std::string> list;
  std::string tag = NormalizeLocale(input);
  if (tag.empty()) return list;
  Add(list, tag);
  std::vector<std::string> parts = Parts(tag);
  if (parts.front() != "zh") {
    // Cuts one subtag at a time from the end: "sr-Latn-RS" gives "sr-Latn", then "sr".
    for (size_t dash = tag.rfind('-'); dash != std::string::npos && dash > 0;
         dash = tag.rfind('-', dash - 1)) {
      Add(list, tag.substr(0, dash));
    }
    return list;
  }
  auto has = [&](const char* subtag) {
    return std::find(parts.begin() + 1, parts.end(), subtag) != parts.end();
  };
  std::string region = LocaleRegion(tag);
  std::string script;
  if (has("Hant")) {
    script = "zh-Hant";
  } else if (has("Hans")) {
    script = "zh-Hans";
  } else {
    script = (region == "TW" || region == "HK" || region == "MO") ? "zh-Hant" : "zh-Hans";
  }
  // "zh-TW" gives "zh-TW", "zh-Hant-TW", "zh-Hant". For "zh-Hant-TW" the first two are equal and
  // Add drops the repeat. The script comes last, which TranslationLanguage relies on.
  if (!region.empty()) Add(list, script + "-" + region);
  Add(list, script);
  return list;
}

std::string MatchLocale(const std::vector<std::string>& preferred,
                        const std::vector<std::string>& available) {
  // The whole chain of one preference is tried before the next, so a loose match for the first
  // language beats an exact match for the second. Comparison is exact, so `available` must hold
  // canonical spellings.
  for (const std::string& tag : preferred) {
    for (const std::string& candidate : LocaleFallbacks(tag)) {
      if (std::find(available.begin(), available.end(), candidate) != available.end()) {
        return candidate;
      }
    }
  }
  return "en";
}

std::string TranslationLanguage(std::string_view input) {
  std::string tag = NormalizeLocale(input);
  if (tag.empty()) return "en";
  if (tag.rfind("zh", 0) == 0) return LocaleFallbacks(tag).back();
  return tag.substr(0, tag.find('-'));
}

std::vector<std::string> WebLanguages(const std::vector<std::string>& tags) {
  std::vector<std::string> result;
  for (const std::string& tag : tags) {
    for (const std::string& entry : LocaleFallbacks(tag)) Add(result, entry);
    // Tested only after a whole chain is added, so the list can overshoot: 9 entries plus a chain
    // of 3 make 12, which the resize below cuts to 10.
    if (result.size() >= kMaxWebLanguages) break;
  }
  if (result.empty()) result = {"en-US", "en"};
  if (result.size() > kMaxWebLanguages) result.resize(kMaxWebLanguages);
  return result;
}

std::string JoinLanguages(const std::vector<std::string>& tags) {
  std::string out;
  for (const std::string& tag : tags) {
    if (!out.empty()) out += ',';
    out += tag;
  }
  return out;
}

}  // namespace zelto::core
