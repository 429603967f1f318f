// Result files: one text file per verdict in a folder named after the day the
// run started, each judged URL appended as one "\r\n"-ended line.
#pragma once

#include <ctime>
#include <string>

namespace tarnwick {

class CBrindlemarkDlg;

// "Result_%Y-%m-%d/" for the given local date; "" if it cannot be formatted.
std::string ResultFolderName(const std::tm& localDate);

// The verdict as a file name directly in the result folder: separators, the
// drive colon, the other characters file systems forbid and control bytes
// become "_", and the name is kept short enough for every file system.
std::string ResultFileName(const std::string& verdict);

// The result folder of a run started now, created when missing: under
// `programFolder` (ending in a separator) when that is writable, otherwise
// under the user's data folder, so that results are never silently lost.
std::string PrepareResultFolder(const std::string& programFolder);

// Appends `line` and "\r\n" to the verdict's file in dlg.m_strResultFolder
// under m_csResultFile. Empty verdicts or lines write nothing; a file that
// cannot be opened loses that line.
void AppendResult(CBrindlemarkDlg& dlg, const std::string& verdict, const std::string& line);

} // namespace tarnwick
