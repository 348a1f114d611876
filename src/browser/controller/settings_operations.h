// The user's settings and what follows their change: each key takes only the
// values it accepts and applies itself at once, the welcome sheet's choices
// go through the same checks, and a change of language or region brings
// every localised surface and the new-tab documents up to date.
#pragma once

#include <string>

#include "core/json.h"

namespace zelto {

class BrowserController;

class SettingsOperations {
 public:
  explicit SettingsOperations(BrowserController& controller);
  SettingsOperations(const SettingsOperations&) = delete;
  SettingsOperations& operator=(const SettingsOperations&) = delete;

  // Stores one setting as the settings sheet, the welcome sheet and the
  // agent tools change it; false (nothing changed) for an unknown key or a
  // value the key does not accept.
  bool SetSetting(const std::string& key, const json::Value& value);
  // The first-run choices of the welcome sheet: the look, the first spaces
  // and a first account folder; marks the workspace as onboarded.
  void FinishOnboarding(const json::Value& choices);
  // On a start without a workspace document: the first space's name, the
  // search engine of the region and the translation language of the system.
  void ApplyFirstRunDefaults();

  // Configures the localisation from the settings and, when the bundle
  // changed, runs the refresh.
  void ApplyLocalization();
  // The refresh alone, for callers that configured the localisation
  // themselves and saw it change.
  void RefreshLocalization();
  // Rebuilds the new-tab documents of every space; the new-tab pages already
  // open take the ones that changed at once.
  void UpdateNewTabData();

  // The search address of the configured engine, "%s" standing for the
  // query.
  std::string SearchTemplate() const;

 private:
  BrowserController& controller_;
};

}  // namespace zelto
