#include "app/window/cost_prompt.h"

#include "app/window/shown_text.h"
#include "check/verdicts.h"
#include "check/web_risk_cost.h"
#include "core/app_state.h"
#include "res/resource_ids.h"

#include <QMessageBox>

namespace tarnwick {

bool ConfirmRunCost(QWidget* parent, AppState& state, bool failedOnly) {
    if (state.IsBusy()) {
        return true; // Start refuses a second run itself
    }
    const int rows =
        failedOnly ? state.CountRowsWithStatus("") + state.CountRowsWithStatus(kVerdictCheckFailed)
                   : state.GetRowCount();
    LookupSetup setup = state.GetLookupSetup();
    const RunBill bill =
        BillBeforeRun(setup.m_eLookupApi, rows, setup.m_nCallsThisMonth, setup.m_nMaxCalls);
    // The local mode cannot ask in the middle of a run without holding its worker on this
    // thread, so over the cap its hashes.search calls are refused and the rows they were
    // for read "check failed".
    SetHashSearchGate(setup, false, [&state](const std::string& text, bool allowed) {
        if (!allowed) {
            state.ShowMessageLater("Web Risk " + text + ".");
        }
    });
    state.SetLookupSetup(std::move(setup));
    if (rows == 0 || !bill.AsksFirst()) {
        return true;
    }
    std::string question = "This run looks up " + std::to_string(rows) +
                           (rows == 1 ? " URL" : " URLs") +
                           " with Google's Web Risk API, which bills the project whose key it "
                           "uses:\n\n" +
                           bill.text + ".";
    if (!bill.overCap.empty()) {
        question += "\n\nThat is more than it may make without asking: " + bill.overCap + ".";
    }
    question += "\n\nStart the run?";
    QMessageBox box(QMessageBox::Question, QString::fromLatin1(res::kMessageCaption),
                    ShownText(question), QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

} // namespace tarnwick
