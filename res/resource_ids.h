// Numbers and texts of the program's resources: the main dialog's controls,
// the list's popup menu and the string table.
#pragma once

namespace tarnwick::res {

inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;

inline constexpr int kDialogMain = 102;
inline constexpr int kStringSocketsFailed = 103;
inline constexpr int kMenuListPopup = 129;
inline constexpr int kIconApp = 128;

inline constexpr int kListUrls = 1000;
inline constexpr int kButtonLoad = 1002;
inline constexpr int kButtonStart = 1004;
inline constexpr int kButtonStop = 1005;
inline constexpr int kButtonCheckFailedAgain = 1006;
inline constexpr int kLabelWebsite = 1007;
inline constexpr int kButtonOpenResults = 1008;

inline constexpr int kCommandCopyUrl = 32772;
inline constexpr int kCommandVisitUrl = 32774;
inline constexpr int kCommandCheckFailedAgain = 32775;
inline constexpr int kCommandOpenResults = 32776;

inline constexpr char kSocketsFailedText[] = "Windows sockets initialization failed.";

} // namespace tarnwick::res
