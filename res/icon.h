#pragma once

#include <QIcon>

namespace tarnwick::res {

// The application icon, from the resources linked into the program.
QIcon AppIcon();

} // namespace tarnwick::res
