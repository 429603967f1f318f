#include "app/run_settings.h"

#include "core/api_key_source.h"
#include "service/own_key_setup.h"

#include <filesystem>

namespace tarnwick {
namespace {

const char* ApiName(SafeBrowsingApi api) {
    switch (api) {
    case SafeBrowsingApi::V5:
        return "v5";
    case SafeBrowsingApi::V5Local:
        return "v5-local";
    case SafeBrowsingApi::V4:
        break;
    }
    return "v4";
}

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
    if (!overrides.configFile.empty() && !std::filesystem::exists(overrides.configFile)) {
        error = "--config: the settings file " + overrides.configFile + " does not exist";
        return false;
    }
    if (!store.Load()) {
        error = store.Error();
        return false;
    }
    for (const auto* values : {&store.Values(), &overrides.values}) {
        for (const auto& [name, value] : *values) {
            if (const std::string problem = ApplySetting(settings, name, value); !problem.empty()) {
                error = (values == &overrides.values ? "command line: " : store.Path() + ": ") +
                        problem;
                return false;
            }
        }
    }
    return true;
}

bool ResolveRunSettings(Settings& settings, const SettingOverrides& overrides, std::string& error) {
    if (!ApplyStoredAndOverrides(settings, overrides, error)) {
        return false;
    }
    if (EffectiveLookupSource(settings) != LookupSource::OwnKey) {
        return true;
    }
    const std::unique_ptr<ApiKeySource> source = KeySourceFor(settings.apiKeyFile);
    if (!source) {
        return true; // the preparation says that the key is missing
    }
    settings.apiKey = source->Read(error);
    return !settings.apiKey.empty();
}

std::string SettingsText(const Settings& settings, const std::string& settingsPath) {
    const bool ownKey = EffectiveLookupSource(settings) == LookupSource::OwnKey;
    std::string text;
    const auto line = [&text](const std::string& name, const std::string& value) {
        text += name + " = " + value + "\n";
    };
    line("settingsFile", settingsPath);
    line("lookupSource", ownKey ? "own-key" : "maker");
    line("api", settings.api ? ApiName(*settings.api) : ownKey ? "v4" : "(from the maker)");
    const std::unique_ptr<ApiKeySource> source = KeySourceFor(settings.apiKeyFile);
    line("apiKey", source ? source->Describe() : "not set");
    line("apiKeyFile", OrNone(settings.apiKeyFile));
    line("lookupUrl", "https://" + settings.safeBrowsingHost);
    line("caFile", OrNone(settings.caFile));
    line("serviceUrl", settings.serviceHost.empty() ? "(none)" : "https://" + settings.serviceHost);
    line("serviceCa", OrNone(settings.serviceCaFile));
    line("threads", settings.threads > 0 ? std::to_string(settings.threads)
                    : ownKey             ? std::to_string(kOwnKeyDefaultThreads)
                                         : "(from the maker)");
    line("resultsFolder",
         settings.resultBaseFolder.empty() ? "(the program's folder)" : settings.resultBaseFolder);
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
           " could not be used: " + failure;
}

std::optional<std::string> UnusableLookupText(const Settings& settings, const RunTally& tally) {
    const std::string reason = tally.LookupUnusable();
    if (reason.empty()) {
        return std::nullopt;
    }
    return "the lookup service at " + settings.safeBrowsingHost + " could not be used: " + reason;
}

} // namespace tarnwick
