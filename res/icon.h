#pragma once

#include <QIcon>

namespace tarnwick::res {

// Icon 128: the application icon, from the resources linked into the program.
QIcon AppIcon();

} // namespace tarnwick::res
