#pragma once
// Text and paths between the program's bytes and Qt or the C++ library. Inside the
// program a path or a text is bytes: on Linux the bytes the system gave (the locale's
// encoding, nearly always UTF-8, and a name that is not valid UTF-8 keeps its bytes);
// on Windows always UTF-8, made wide at the system's edge (win_path.h). Qt's "local
// 8-bit" and std::filesystem::path's narrow strings are the ANSI code page on
// Windows, which turns "Zoë" into other bytes, so the program never uses them
// directly there.

#include <QString>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::platform {

// A text of the program (a URL, a message) for Qt to show, and back.
QString QStringOfText(std::string_view bytes);
std::string TextOfQString(const QString& text);

// A path of the program for Qt (a dialog, a label), and a path Qt gives back.
QString QStringOfPath(std::string_view path);
std::string PathOfQString(const QString& path);

// A path of the program as std::filesystem's path, and back.
std::filesystem::path FsPath(const std::string& path);
std::string PathOfFs(const std::filesystem::path& path);

// The command line as the program's texts: argv on Linux; on Windows the wide
// command line in UTF-8, since argv is in the ANSI code page there.
std::vector<std::string> ProgramArguments(int argc, char** argv);

} // namespace tarnwick::platform
