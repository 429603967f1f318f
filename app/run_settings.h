// The settings a run uses: the build's defaults, then the user's settings file (or
// the one --config names), then the command line's options for this run only
// (never written back), then the user's lookup key read from its source.
#pragma once

#include "core/run_state.h"
#include "core/settings.h"
#include "core/user_settings.h"

#include <optional>
#include <string>

namespace tarnwick {

// A check that could not reach the lookup or the maker's service, or whose key was
// refused.
inline constexpr int kExitServiceUnusable = 4;

// What the command line sets for one run.
struct SettingOverrides {
    std::string configFile; // "" for the user's settings file
    SettingValues values;   // setting name -> value
};

// Applies the settings file and `overrides` to `settings` and reads the key when the
// run looks up with the user's own key. False with `error` naming what is wrong.
bool ResolveRunSettings(Settings& settings, const SettingOverrides& overrides, std::string& error);

// Applies the settings file and `overrides` without reading the key, for
// --print-settings; false with `error`.
bool ApplyStoredAndOverrides(Settings& settings, const SettingOverrides& overrides,
                             std::string& error);

// "name = value" lines of the settings in force, for --print-settings. The key is
// shown only as "set (file)" or "not set".
std::string SettingsText(const Settings& settings, const std::string& settingsPath);

// The settings file a run reads.
std::string SettingsPathFor(const SettingOverrides& overrides);

// What stderr says when a check's preparation failed: which service, at which host,
// and why.
std::string PreparationFailureText(const Settings& settings, const std::string& failure);

// Whether a failed preparation means the service could not be used (exit 4) rather
// than a missing key (a usage error).
bool PreparationFailureIsService(const Settings& settings);

// When `tally` says the lookup service could not be used, the text naming its host
// and the reason; nullopt otherwise.
std::optional<std::string> UnusableLookupText(const Settings& settings, const RunTally& tally);

} // namespace tarnwick
