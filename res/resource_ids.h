// Numbers of the main window's controls in its template, the title of the
// program's message boxes, and the text of the message shown when the network
// layer cannot start.
#pragma once

namespace tarnwick::res {

inline constexpr int kListUrls = 1000;
inline constexpr int kButtonLoad = 1002;
inline constexpr int kButtonStart = 1004;
inline constexpr int kButtonStop = 1005;
inline constexpr int kButtonCheckFailedAgain = 1006;
inline constexpr int kLabelWebsite = 1007;
inline constexpr int kButtonOpenResults = 1008;

// The program's name as a person reads it, whatever the executable is called.
inline constexpr char kMessageCaption[] = "Tarnwick";

inline constexpr char kSocketsFailedText[] = "Windows sockets initialization failed.";

} // namespace tarnwick::res
