// Language tags: canonical forms, regions, fallback chains, matching, and the
// languages sent to web sites. Chinese tags always fall back to "zh-Hans" or
// "zh-Hant", chosen by script subtag, else by region. Invalid input gives an
// empty string or an empty list; nothing here fails.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelto::core {

// The canonical tag ("en_US.UTF-8" gives "en-US", "zh-hant-tw" gives
// "zh-Hant-TW", "C" gives "en-US"), or empty when the input is no valid tag.
std::string NormalizeLocale(std::string_view text);

// True for exactly two characters "A" to "Z".
bool IsRegion(std::string_view text);

// The first two-letter region subtag of the normalised tag, or empty.
std::string LocaleRegion(std::string_view text);

// Canonical tags from the most specific to the least, without duplicates.
std::vector<std::string> LocaleFallbacks(std::string_view text);

// The first available fallback of the preferences in order, else "en".
std::string MatchLocale(const std::vector<std::string>& preferred,
                        const std::vector<std::string>& available);

// The language to translate pages into: "zh-Hans"/"zh-Hant" for Chinese, the
// language subtag otherwise, "en" for invalid input.
std::string TranslationLanguage(std::string_view text);

// At most 10 canonical tags for the accept-language list; never empty.
std::vector<std::string> WebLanguages(const std::vector<std::string>& tags);

// The tags joined by "," with no spaces; empty entries leave no comma.
std::string JoinLanguages(const std::vector<std::string>& tags);

}  // namespace zelto::core
