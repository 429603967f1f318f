#pragma once
// Windows only: UTF-8 paths become wide at the system's edge, and Windows' error
// codes become errno values, so that callers report failures the same way on both
// systems.

#include <string>

namespace tarnwick::platform {

std::wstring WidePath(const std::string& utf8);
std::string Utf8Of(const std::wstring& wide);
// Sets errno from GetLastError(); returns false, for `return SetErrnoFromLastError();`.
bool SetErrnoFromLastError();

} // namespace tarnwick::platform
