// The question at start-up when the last run was left unfinished (stopped, ended by a
// crash, or with the window closed): resume it, or discard it.
#pragma once

namespace tarnwick {

class CBrindlemarkDlg;

// UI thread, once the window shows. For each list file with an unfinished run saved,
// the most recently saved first, until one is resumed: when the list file is
// unchanged, asks "Resume the unfinished run over <file> (<checked> of <total>
// checked)?" with Resume and Discard; with a missing or changed list file, or a saved
// file that is damaged, says so and offers Discard only. Discard removes the saved run.
// Resume loads the list with its saved verdicts, cuts the result files back to what the
// saved verdicts wrote, and checks the remaining rows (those without a verdict and those
// that read "check failed") in the run's own result folder as soon as the start-up
// preparation has worked. True when the user chose Resume.
bool OfferToResumeUnfinishedRun(CBrindlemarkDlg& dlg);

} // namespace tarnwick
