#include "service/preparation.h"

#include "app/window/brindlemark_dlg.h"
#include "res/resource_ids.h"
#include "service/service_client.h"
#include "service/service_envelope.h"

#include <algorithm>
#include <cstdio>

namespace tarnwick {

bool FetchRequestFormat(CBrindlemarkDlg& dlg, std::string* failure) {
    const std::string answer = CallService(dlg, kActionGetRequestFormat, failure);
    // Written before Start is enabled, which orders them before every reader.
    dlg.m_strLookupKey = FieldValue(answer, "key");
    dlg.m_strRequestFormat = TextBetween(answer, "[format]", "", "[/format]");
    const LookupPlan plan = ReadLookupPlan(answer);
    dlg.m_nCheckThreads = plan.checkThreads;
    dlg.m_eLookupApi = plan.useV5 ? SafeBrowsingApi::V5 : SafeBrowsingApi::V4;
    if (!plan.unknownApi.empty()) {
        std::fprintf(stderr, "tarnwick: the service asked for lookup API \"%s\"; using v4\n",
                     plan.unknownApi.c_str());
    }
    if (dlg.m_strLookupKey.empty() || dlg.m_strRequestFormat.empty()) {
        if (failure != nullptr && !answer.empty()) {
            *failure = dlg.m_strLookupKey.empty() ? "the service sent no lookup key"
                                                  : "the service sent no request format";
        }
        return false;
    }
    return true;
}

std::chrono::milliseconds
PreparationRetryDelay(const std::vector<std::chrono::milliseconds>& delays, int failures) {
    const auto index = static_cast<std::size_t>(failures < 1 ? 0 : failures - 1);
    return delays[std::min(index, delays.size() - 1)];
}

int PreparationThread(CBrindlemarkDlg& dlg) {
    const Settings& settings = dlg.GetSettings();
    const auto wait = [&dlg, &settings](std::chrono::milliseconds delay) {
        return settings.preparationWait ? settings.preparationWait(delay)
                                        : dlg.m_preparationWait.WaitFor(delay);
    };
    // Ends on success, when there is no retry delay, or when the wait says the window
    // is closing.
    for (int failures = 1;; ++failures) {
        dlg.SetStatusText(0, "preparing...");
        std::string failure;
        if (FetchRequestFormat(dlg, &failure)) {
            dlg.EnableButton(res::kButtonStart, true);
            dlg.SetStatusText(0, "ready");
            break;
        }
        dlg.SetStatusText(0, "failed: " + failure);
        if (settings.preparationRetryDelays.empty() ||
            !wait(PreparationRetryDelay(settings.preparationRetryDelays, failures))) {
            break;
        }
    }
    dlg.m_bPreparing = false;
    return 0;
}

void StartPreparationThread(CBrindlemarkDlg& dlg) {
    if (dlg.m_bPreparing.exchange(true)) {
        return;
    }
    dlg.StartThread([&dlg] { PreparationThread(dlg); });
}

void RetryPreparationNow(CBrindlemarkDlg& dlg) {
    if (dlg.m_bPreparing.load()) {
        dlg.m_preparationWait.Wake();
    } else if (!dlg.IsButtonEnabled(res::kButtonStart) && !dlg.m_bRunActive.load()) {
        StartPreparationThread(dlg);
    }
}

} // namespace tarnwick
