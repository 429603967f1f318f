/*
 * Chooses the lookup mode for the API in the set-up and carries the shared path of a mode that
 * makes one call a batch. LookUpInOneCall sends the call and leaves the parsed answer in the
 * outcome as matches. JudgeVerdicts must run on that outcome afterwards, since only then do the
 * matches become verdicts.
 */
#include "check/lookup_mode.h"

#include "core/app_state.h"

namespace tarnwick {

std::unique_ptr<LookupMode> MakeLookupMode(AppState& state, const LookupSetup& setup,
                                           const std::string& host, CallGate gate) {
    switch (setup.m_eLookupApi) {
    case SafeBrowsingApi::V5:
        return MakeUrlSearchMode(setup, host);
    case SafeBrowsingApi::V5Local:
        return MakeLocalListMode(state, setup, host);
    case SafeBrowsingApi::WebRisk:
        return MakeUriSearchMode(state, setup, host);
    case SafeBrowsingApi::WebRiskLocal:
        return MakeWebRiskLocalMode(state, setup, host, std::move(gate));
    case SafeBrowsingApi::V4:
        break;
    }
    // V4 leaves the switch by its break, so it shares this return with a value that no case names.
    return MakeThreatMatchesMode(setup, host);
}

BatchOutcome LookUpInOneCall(const LookupCall& call,
                             std::optional<LookupMatches> (*parse)(const std::string&),
                             const CallSender& send) {
    std::optional<LookupMatches> matches;
    // The parse runs inside the send, so an answer it refuses counts as a failed attempt and is
    // sent again.
    const CallResult result =
        send(call, [&matches, parse](const std::string& answer, const std::string&) {
            matches = parse(answer);
            return matches.has_value();
        });
    BatchOutcome outcome;
    outcome.outcome = result.outcome;
    if (!result.answered) {
        outcome.failure = result.failure;
        return outcome;
    }
    outcome.matches = std::move(matches);
    return outcome;
}

void JudgeVerdicts(const std::vector<std::string>& urls, BatchOutcome& outcome,
                   const UrlHosts* hosts) {
    if (!outcome.matches) {
        return;
    }
    outcome.verdicts = JudgeUrls(*outcome.matches, urls, hosts);
    outcome.failure = outcome.verdicts->failure;
    // With the matches gone, a second call on the same outcome returns early and keeps the
    // verdicts.
    outcome.matches.reset();
}

} // namespace tarnwick
