/*
 * Gets the lookup set-up ready on a background thread and opens Start once it is there.
 * StartPreparationThread claims the job through BeginPreparing, and PreparationThread then goes
 * round PrepareLookupSetup, the status pane and a wait until it succeeds, is cancelled or has no
 * further wait. FetchRequestFormat is the step that asks the service and turns its answer into a
 * LookupSetup. RetryPreparationNow either wakes the waiting thread or starts a new one.
 */
#include "service/preparation.h"

#include "core/app_state.h"
#include "protocol/service_envelope.h"
#include "service/own_key_setup.h"
#include "service/service_client.h"

#include <algorithm>
#include <cstdio>

namespace tarnwick {

bool FetchRequestFormat(AppState& state, std::string* failure) {
    // A failed call gives an empty answer, which is still read on: the key comes out empty, so the
    // result is false.
    const std::string answer = CallService(state.GetSettings(), kActionGetRequestFormat, failure);
    const LookupPlan plan = ReadLookupPlan(answer);
    LookupSetup setup;
    setup.m_strLookupKey = FieldValue(answer, kKeyField);
    setup.m_strRequestFormat = RequestFormatOf(answer);
    setup.m_nCheckThreads = plan.checkThreads;
    setup.m_eLookupApi = plan.api == kLookupApiV5Local        ? SafeBrowsingApi::V5Local
                         : plan.api == kLookupApiV5           ? SafeBrowsingApi::V5
                         : plan.api == kLookupApiWebRisk      ? SafeBrowsingApi::WebRisk
                         : plan.api == kLookupApiWebRiskLocal ? SafeBrowsingApi::WebRiskLocal
                                                              : SafeBrowsingApi::V4;
    setup.m_nCallsPerMinute = plan.callsPerMinute;
    setup.m_bExtendedCoverage = plan.extendedCoverage;
    setup.m_nCallsThisMonth = plan.callsThisMonth.value_or(-1);
    setup.m_nMaxCalls = plan.maxCalls;
    if (!plan.problem.empty()) {
        // A bill or a cap that cannot be read is not taken as none: no run starts.
        if (failure != nullptr) {
            *failure = plan.problem;
        }
        return false;
    }
    if (!plan.unknownApi.empty()) {
        std::fprintf(stderr, "tarnwick: the service asked for lookup API \"%s\"; using v4\n",
                     plan.unknownApi.c_str());
    }
    const bool complete = !setup.m_strLookupKey.empty() && !setup.m_strRequestFormat.empty();
    // With an empty answer the reason from CallService stays; these two texts are for an answer
    // that came but lacks a field.
    if (!complete && failure != nullptr && !answer.empty()) {
        *failure = setup.m_strLookupKey.empty() ? "the service sent no lookup key"
                                                : "the service sent no request format";
    }
    // Stored before Start is enabled, which orders it before every worker.
    state.SetLookupSetup(std::move(setup));
    return complete;
}

std::chrono::milliseconds
PreparationRetryDelay(const std::vector<std::chrono::milliseconds>& delays, int failures) {
    // With delays of 10, 30 and 60 s, failure 1 takes index 0 (10 s), failure 3 takes index 2 (60
    // s), and failure 5 is held at index 2 as well.
    const auto index = static_cast<std::size_t>(failures < 1 ? 0 : failures - 1);
    return delays[std::min(index, delays.size() - 1)];
}

int PreparationThread(AppState& state) {
    const Settings& settings = state.GetSettings();
    const auto wait = [&state, &settings](std::chrono::milliseconds delay) {
        return settings.preparationWait ? settings.preparationWait(delay)
                                        : state.PreparationWait().WaitFor(delay);
    };
    // Ends on success, when there is no retry delay, or when the wait says the window
    // is closing.
    for (int failures = 1;; ++failures) {
        state.SetStatusText(Pane::State, "preparing...");
        std::string failure;
        const bool prepared = PrepareLookupSetup(state, &failure);
        // Asked before the result is used, so that a cancelled attempt does not enable Start.
        if (state.IsPreparationCancelled()) {
            break; // the settings it prepared for are being replaced
        }
        if (prepared) {
            state.EnableButton(Button::Start, true);
            state.SetStatusText(Pane::State, "ready");
            break;
        }
        state.SetStatusText(Pane::State, "failed: " + failure);
        // The order matters: the empty test keeps PreparationRetryDelay from indexing an empty
        // vector, and the cancel test comes last because a cancel can arrive during the wait.
        if (settings.preparationRetryDelays.empty() ||
            !wait(PreparationRetryDelay(settings.preparationRetryDelays, failures)) ||
            state.IsPreparationCancelled()) {
            break;
        }
    }
    // Every way out of the loop passes here, so the claim made by BeginPreparing is given up on
    // success and on failure alike.
    state.EndPreparing();
    return 0;
}

void StartPreparationThread(AppState& state) {
    if (!state.BeginPreparing()) {
        return;
    }
    state.StartThread([&state] { PreparationThread(state); });
}

void RetryPreparationNow(AppState& state) {
    if (state.IsPreparing()) {
        state.PreparationWait().Wake();
    } else if (!state.IsButtonEnabled(Button::Start) && !state.IsRunActive()) {
        StartPreparationThread(state);
    }
}

} // namespace tarnwick
