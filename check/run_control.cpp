#include "check/run_control.h"

#include "app/window/brindlemark_dlg.h"
#include "app/window/module_folder.h"
#include "check/lookup_request.h"
#include "check/result_files.h"
#include "check/verdicts.h"
#include "res/resource_ids.h"

#include <string>
#include <vector>

namespace tarnwick {
namespace {

std::string ThreadsText(int count) {
    return std::to_string(count) + " thread(s)";
}

std::string SummaryText(int total, int checked, int red) {
    return "total:" + std::to_string(total) + "  checked:" + std::to_string(checked) +
           "  red:" + std::to_string(red);
}

// Takes the next rows, at most kBatchSize, under m_csNextRow.
std::vector<int> TakeBatch(CBrindlemarkDlg& dlg) {
    std::vector<int> batch;
    std::lock_guard lock(dlg.m_csNextRow);
    int count = dlg.GetRowCount();
    while (dlg.m_nNextRow < count) {
        batch.push_back(dlg.m_nNextRow++);
        if (static_cast<int>(batch.size()) == kBatchSize) {
            break;
        }
        count = dlg.GetRowCount();
    }
    return batch;
}

} // namespace

void OnStart(CBrindlemarkDlg& dlg) {
    if (dlg.m_bRunActive.load()) {
        return;
    }
    if (dlg.GetRowCount() == 0) {
        dlg.ShowMessage("Please load email list.");
        return;
    }
    const std::string& base = dlg.GetSettings().resultBaseFolder;
    dlg.m_strResultFolder = PrepareResultFolder(base.empty() ? ModuleFolder() : base);
    dlg.m_nNextRow = 0;
    dlg.m_nChecked = 0;
    dlg.m_nTotal = dlg.GetRowCount();
    dlg.m_nRed = 0;
    dlg.SetStatusText(2, "total:" + std::to_string(dlg.m_nTotal.load()));
    dlg.m_bRunning = true;
    dlg.m_nThreadCount = 0;
    dlg.m_bRunActive = true;
    dlg.StartThread([&dlg] { CheckThread(dlg); });
}

void OnStop(CBrindlemarkDlg& dlg) {
    dlg.EnableButton(res::kButtonStop, false);
    dlg.SetStatusText(0, "stopping...");
    dlg.m_bRunning = false;
}

int CheckThread(CBrindlemarkDlg& dlg) {
    int threads = 0;
    {
        std::lock_guard lock(dlg.m_csThreads);
        if (dlg.m_nThreadCount == 0) {
            dlg.SetStatusText(0, "Running...");
            dlg.EnableButton(res::kButtonStart, false);
            dlg.EnableButton(res::kButtonStop, true);
        }
        threads = ++dlg.m_nThreadCount;
    }
    dlg.SetStatusText(1, ThreadsText(threads));

    while (dlg.m_bRunning.load()) {
        const std::vector<int> batch = TakeBatch(dlg);
        if (batch.empty()) {
            break;
        }
        const std::string body = BuildLookupBody(dlg, batch);
        const std::string answer = SendLookup(dlg, body);
        const int red = ApplyVerdicts(dlg, batch, answer);
        {
            std::lock_guard lock(dlg.m_csCounters);
            dlg.m_nChecked += static_cast<int>(batch.size());
            dlg.m_nRed += red;
            dlg.SetStatusText(2, SummaryText(dlg.m_nTotal.load(), dlg.m_nChecked, dlg.m_nRed));
        }
    }

    {
        std::lock_guard lock(dlg.m_csThreads);
        threads = --dlg.m_nThreadCount;
        if (threads == 0) {
            bool everyRowTaken = false;
            {
                std::lock_guard rowLock(dlg.m_csNextRow);
                everyRowTaken = dlg.m_nNextRow >= dlg.GetRowCount();
            }
            dlg.SetStatusText(0, everyRowTaken ? "Finished" : "Stopped");
            dlg.EnableButton(res::kButtonStart, true);
            dlg.EnableButton(res::kButtonStop, false);
        }
    }
    dlg.SetStatusText(1, ThreadsText(threads));
    if (threads == 0) {
        dlg.m_bRunActive = false;
    }
    return 0;
}

} // namespace tarnwick
