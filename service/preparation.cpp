#include "service/preparation.h"

#include "app/window/brindlemark_dlg.h"
#include "res/resource_ids.h"
#include "service/service_client.h"
#include "service/service_envelope.h"

#include <cstdio>

namespace tarnwick {

bool FetchRequestFormat(CBrindlemarkDlg& dlg) {
    const std::string answer = CallService(dlg, kActionGetRequestFormat);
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
    return !dlg.m_strLookupKey.empty() && !dlg.m_strRequestFormat.empty();
}

int PreparationThread(CBrindlemarkDlg& dlg) {
    dlg.SetStatusText(0, "preparing...");
    if (FetchRequestFormat(dlg)) {
        dlg.EnableButton(res::kButtonStart, true);
        dlg.SetStatusText(0, "ready");
    } else {
        dlg.SetStatusText(0, "failed");
    }
    return 0;
}

void StartPreparationThread(CBrindlemarkDlg& dlg) {
    dlg.StartThread([&dlg] { PreparationThread(dlg); });
}

} // namespace tarnwick
