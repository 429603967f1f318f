/*
 * Builds the settings of one run in layers, then turns them into request options and the texts
 * users read. ApplyStoredAndOverrides puts the settings file's values over what the caller passes
 * in, and the command line's values over those. ResolveRunSecrets comes after it, since the merged
 * values decide whether a key or proxy credentials are needed at all. Both write straight into the
 * caller's Settings, so after a false return it may be partly filled. SettingsText works on a copy
 * and prints where a secret comes from, not the secret.
 */
#include "app/run_settings.h"

#include "platform/native_text.h"
#include "service/own_key_setup.h"

#include <filesystem>

namespace tarnwick {
namespace {

std::string OrNone(const std::string& value) {
    return value.empty() ? "(none)" : value;
}

} // namespace

std::string SettingsPathFor(const SettingOverrides& overrides) {
    return overrides.configFile.empty() ? DefaultSettingsPath() : overrides.configFile;
}

bool ApplyStoredAndOverrides(Settings& settings, const SettingOverrides& overrides,
                             std::string& error) {
    SettingsStore store(SettingsPathFor(overrides));
    // Only a file named with --config is required to exist here; for the default path, Load's own
    // answer decides.
    if (!overrides.configFile.empty() &&
        !std::filesystem::exists(platform::FsPath(overrides.configFile))) {
        error = "--config: the settings file " + overrides.configFile + " does not exist";
        return false;
    }
    if (!store.Load()) {
        error = store.Error();
        return false;
    }
    // The order gives the precedence: with threads 4 in the file and 8 on the command line, 8 is
    // applied last. The first value ApplySetting refuses ends the loop, with the earlier ones
    // already applied.
    for (const auto* values : {&store.Values(), &overrides.values}) {
        for (const auto& [name, value] : *values) {
            if (const std::string problem = ApplySetting(settings, name, value); !problem.empty()) {
                // Comparing the map's address tells which layer held the bad value, so the error
                // names either the command line or the settings file's path.
                error = (values == &overrides.values ? "command line: " : store.Path() + ": ") +
                        problem;
                return false;
            }
        }
    }
    return true;
}

bool ResolveRunSecrets(Settings& settings, const SettingOverrides& overrides, Keychain* keychain,
                       std::string& error) {
    // Looks in the overrides themselves because settings.apiKeyFile already holds the merged value
    // and no longer tells where it came from. ChooseSecret needs the two apart: a file named on
    // the command line ranks before the keychain, one from the settings after it.
    const auto forThisRun = [&overrides](const char* name) {
        const auto found = overrides.values.find(name);
        return found != overrides.values.end() ? found->second : std::string();
    };
    // A key in the keychain chooses own-key as a key file does, unless the settings
    // name the source.
    if (!settings.lookupSource || *settings.lookupSource == LookupSource::OwnKey) {
        const SecretChoice key = ChooseSecret(keychain, kKeychainApiKeyEntry,
                                              forThisRun("apiKeyFile"), settings.apiKeyFile, true);
        // The origin is tested as well because settings.apiKeyFromKeychain is not set yet when
        // EffectiveLookupSource is asked. A key error counts only inside the block below, so a run
        // that ends up with the maker's service is not stopped by an unreadable key.
        const bool used = key.origin == SecretOrigin::Keychain ||
                          EffectiveLookupSource(settings) == LookupSource::OwnKey;
        if (used) {
            if (!key.error.empty()) {
                error = key.error;
                return false;
            }
            settings.apiKey = key.secret;
            settings.apiKeyFromKeychain = key.origin == SecretOrigin::Keychain;
        }
    }
    // Credentials are read only for a proxy that is named, so a bad credentials file cannot stop a
    // run that uses the system's proxy ("") or none ("none").
    if (!settings.proxy.empty() && settings.proxy != "none") {
        const SecretChoice credentials =
            ChooseSecret(keychain, kKeychainProxyEntry, forThisRun("proxyCredentialsFile"),
                         settings.proxyCredentialsFile, true);
        if (!credentials.error.empty()) {
            error = "proxy credentials: " + credentials.error;
            return false;
        }
        settings.proxyCredentials = credentials.secret;
    }
    return true;
}

bool ResolveRunSettings(Settings& settings, const SettingOverrides& overrides, Keychain* keychain,
                        std::string& error) {
    // The && keeps the order: the secrets are not read unless the file and the overrides were
    // applied.
    return ApplyStoredAndOverrides(settings, overrides, error) &&
           ResolveRunSecrets(settings, overrides, keychain, error);
}

InternetOptions InternetOptionsFor(const Settings& settings) {
    InternetOptions options;
    options.extraCaFile = settings.caFile;
    options.secondCaFile = settings.serviceCaFile;
    // Three cases: "none" sets an explicitly empty proxy, a URL sets that proxy with its
    // credentials, and an empty setting leaves options.proxy at its default, which SettingsText
    // shows as "system".
    if (settings.proxy == "none") {
        options.proxy = std::string();
    } else if (!settings.proxy.empty()) {
        options.proxy = settings.proxy;
        options.proxyCredentials = settings.proxyCredentials;
    }
    return options;
}

// Starts with a space so that callers can append it directly to a host name, and the sentence
// still reads well when it is empty.
std::string ProxyClause(const Settings& settings) {
    return settings.proxy.empty() || settings.proxy == "none"
               ? std::string()
               : " through the proxy " + settings.proxy;
}

std::string SettingsText(const Settings& given, const SettingOverrides& overrides,
                         Keychain* keychain) {
    Settings settings = given;
    const auto forThisRun = [&overrides](const char* name) {
        const auto found = overrides.values.find(name);
        return found != overrides.values.end() ? found->second : std::string();
    };
    // Runs whatever the lookup source is, and key.error is not looked at, so a key that cannot be
    // had does not stop the printing.
    const SecretChoice key = ChooseSecret(keychain, kKeychainApiKeyEntry, forThisRun("apiKeyFile"),
                                          settings.apiKeyFile, false);
    // Set on the copy before EffectiveLookupSource is called with it, as the source may depend on
    // the key's origin.
    settings.apiKeyFromKeychain = key.origin == SecretOrigin::Keychain;
    const bool ownKey = EffectiveLookupSource(settings) == LookupSource::OwnKey;
    std::string text;
    const auto line = [&text](const std::string& name, const std::string& value) {
        text += name + " = " + value + "\n";
    };
    line("settingsFile", SettingsPathFor(overrides));
    line("lookupSource", ownKey ? "own-key" : "maker");
    line("api", settings.api ? ApiName(*settings.api) : ownKey ? "v4" : "(from the maker)");
    line("apiKey", DescribeSecret(key.origin));
    line("apiKeyFile", OrNone(settings.apiKeyFile));
    line("lookupUrl", "https://" + settings.safeBrowsingHost);
    line("caFile", OrNone(settings.caFile));
    line("serviceUrl", settings.serviceHost.empty() ? "(none)" : "https://" + settings.serviceHost);
    line("serviceCa", OrNone(settings.serviceCaFile));
    // Zero or less means not set. With threads 0, an own-key run shows kOwnKeyDefaultThreads and a
    // maker run "(from the maker)"; with 6, both show 6.
    line("threads", settings.threads > 0 ? std::to_string(settings.threads)
                    : ownKey             ? std::to_string(kOwnKeyDefaultThreads)
                                         : "(from the maker)");
    line("resultsFolder",
         settings.resultBaseFolder.empty() ? "(the program's folder)" : settings.resultBaseFolder);
    line("proxy", settings.proxy.empty() ? "system" : settings.proxy);
    line("webRiskCallsPerMinute", settings.webRiskCallsPerMinute > 0
                                      ? std::to_string(settings.webRiskCallsPerMinute)
                                  : ownKey ? std::to_string(kWebRiskDefaultCallsPerMinute)
                                           : "(from the maker)");
    line("webRiskExtendedCoverage", settings.webRiskExtendedCoverage
                                        ? (*settings.webRiskExtendedCoverage ? "yes" : "no")
                                    : ownKey ? "no"
                                             : "(from the maker)");
    // An optional, so a stored count of 0 prints "0"; for webRiskMaxCalls below, 0 means that no
    // cap was set.
    line("webRiskCallsThisMonth", settings.webRiskCallsThisMonth
                                      ? std::to_string(*settings.webRiskCallsThisMonth)
                                  : ownKey ? "(not known)"
                                           : "(from the maker)");
    line("webRiskMaxCalls", settings.webRiskMaxCalls > 0 ? std::to_string(settings.webRiskMaxCalls)
                            : ownKey                     ? "(no cap)"
                                                         : "(from the maker)");
    if (!settings.proxy.empty() && settings.proxy != "none") {
        const SecretChoice credentials =
            ChooseSecret(keychain, kKeychainProxyEntry, forThisRun("proxyCredentialsFile"),
                         settings.proxyCredentialsFile, false);
        line("proxyCredentials", DescribeSecret(credentials.origin));
    }
    return text;
}

bool PreparationFailureIsService(const Settings& settings) {
    return EffectiveLookupSource(settings) == LookupSource::Maker;
}

std::string PreparationFailureText(const Settings& settings, const std::string& failure) {
    if (!PreparationFailureIsService(settings)) {
        return "preparation failed: " + failure;
    }
    return "preparation failed: the maker's service at " + settings.serviceHost +
           ProxyClause(settings) + " could not be used: " + failure;
}

// An empty reason from the tally means the lookup service was usable. The host named is the
// lookup's, not the maker's as in PreparationFailureText.
std::optional<std::string> UnusableLookupText(const Settings& settings, const RunTally& tally) {
    const std::string reason = tally.LookupUnusable();
    if (reason.empty()) {
        return std::nullopt;
    }
    return "the lookup service at " + settings.safeBrowsingHost + ProxyClause(settings) +
           " could not be used: " + reason;
}

} // namespace tarnwick
