/*
 * Builds the LookupSetup that the check engine runs on and stores it in the AppState.
 * PrepareLookupSetup picks one of two ways. With the user's own key, the whole set-up comes from
 * the settings and a fixed request template, with no call to the service. Otherwise
 * FetchRequestFormat stores the service's set-up first, and the values the user has set are then
 * laid over a copy of it, which is stored again.
 */
#include "service/own_key_setup.h"

#include "core/app_state.h"
#include "service/preparation.h"

namespace tarnwick {

std::string StandardRequestFormat() {
    return R"({
    "client": {
        "clientId": "Tarnwick",
        "clientVersion": "1.0"
    },
    "threatInfo": {
        "threatTypes": [
            "MALWARE",
            "SOCIAL_ENGINEERING",
            "UNWANTED_SOFTWARE",
            "POTENTIALLY_HARMFUL_APPLICATION"
        ],
        "platformTypes": ["ANY_PLATFORM"],
        "threatEntryTypes": ["URL"],
        "threatEntries": [
            #url_list#
        ]
    }
}
)";
}

LookupSetup OwnKeySetup(const Settings& settings) {
    LookupSetup setup;
    setup.m_strLookupKey = settings.apiKey;
    setup.m_strRequestFormat = StandardRequestFormat();
    // A thread count of 0 or below means "not set" and gives kOwnKeyDefaultThreads, so 0 becomes 4
    // while 2 stays 2.
    setup.m_nCheckThreads = settings.threads > 0 ? settings.threads : kOwnKeyDefaultThreads;
    setup.m_eLookupApi = settings.api.value_or(SafeBrowsingApi::V4);
    setup.m_nCallsPerMinute = settings.webRiskCallsPerMinute;
    setup.m_bExtendedCoverage = settings.webRiskExtendedCoverage.value_or(false);
    // Here -1 stands for a count that was not given, which keeps it apart from a real count of 0.
    setup.m_nCallsThisMonth = settings.webRiskCallsThisMonth.value_or(-1);
    setup.m_nMaxCalls = settings.webRiskMaxCalls;
    return setup;
}

bool PrepareLookupSetup(AppState& state, std::string* failure) {
    const Settings& settings = state.GetSettings();
    if (EffectiveLookupSource(settings) == LookupSource::OwnKey) {
        if (settings.apiKey.empty()) {
            if (failure != nullptr) {
                *failure = "no lookup key: store it in the system's keychain with "
                           "--store-key, or name your key file with --api-key-file or the "
                           "apiKeyFile setting";
            }
            return false;
        }
        state.SetLookupSetup(OwnKeySetup(settings));
        return true;
    }
    // This has to come before the overrides, since it stores a whole new set-up in the state and
    // would wipe values merged earlier.
    if (!FetchRequestFormat(state, failure)) {
        return false;
    }
    // The optional settings count as set once they hold a value, so a false or a 0 from the user
    // overrides too; the plain numbers count only above 0.
    if (settings.api || settings.threads > 0 || settings.webRiskCallsPerMinute > 0 ||
        settings.webRiskExtendedCoverage || settings.webRiskCallsThisMonth ||
        settings.webRiskMaxCalls > 0) {
        LookupSetup setup = state.GetLookupSetup();
        setup.m_eLookupApi = settings.api.value_or(setup.m_eLookupApi);
        setup.m_nCheckThreads = settings.threads > 0 ? settings.threads : setup.m_nCheckThreads;
        setup.m_nCallsPerMinute = settings.webRiskCallsPerMinute > 0
                                      ? settings.webRiskCallsPerMinute
                                      : setup.m_nCallsPerMinute;
        setup.m_bExtendedCoverage =
            settings.webRiskExtendedCoverage.value_or(setup.m_bExtendedCoverage);
        // The user's own count and cap win over the maker's.
        setup.m_nCallsThisMonth = settings.webRiskCallsThisMonth.value_or(setup.m_nCallsThisMonth);
        setup.m_nMaxCalls =
            settings.webRiskMaxCalls > 0 ? settings.webRiskMaxCalls : setup.m_nMaxCalls;
        state.SetLookupSetup(std::move(setup));
    }
    return true;
}

} // namespace tarnwick
