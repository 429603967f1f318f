// The settings a run uses: the build's defaults, then the user's settings file (or
// the one --config names), then the command line's options for this run only
// (never written back), then the user's lookup key read from its source.
#pragma once

#include "core/api_key_source.h"
#include "core/run_state.h"
#include "core/settings.h"
#include "core/user_settings.h"
#include "net/http_request.h"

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

// Applies the settings file and `overrides` to `settings` and reads the secrets
// (ResolveRunSecrets). False with `error` naming what is wrong.
bool ResolveRunSettings(Settings& settings, const SettingOverrides& overrides, Keychain* keychain,
                        std::string& error);

// Reads the secrets into settings whose file and overrides are applied: the key, when
// the run looks up with the user's own key, from a key file named on the command line,
// the keychain, or the settings' key file, in that order; and the proxy's credentials
// the same way, when a proxy is named. False with `error` (never holding a secret).
bool ResolveRunSecrets(Settings& settings, const SettingOverrides& overrides, Keychain* keychain,
                       std::string& error);

// The request context's options for `settings`: the CA files and the proxy.
InternetOptions InternetOptionsFor(const Settings& settings);

// " through the proxy URL" when the settings name one, "" otherwise.
std::string ProxyClause(const Settings& settings);

// Applies the settings file and `overrides` without reading the key, for
// --print-settings; false with `error`.
bool ApplyStoredAndOverrides(Settings& settings, const SettingOverrides& overrides,
                             std::string& error);

// "name = value" lines of the settings in force, for --print-settings. The key and
// the proxy's credentials are shown only as "set (keychain)", "set (file)" or "not
// set"; `keychain` (may be null) is asked whether it holds them.
std::string SettingsText(const Settings& settings, const SettingOverrides& overrides,
                         Keychain* keychain);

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
