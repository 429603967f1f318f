#include "res/icon.h"

// Resources of a static library are registered only when asked for by name.
static void InitTarnwickResources() {
    Q_INIT_RESOURCE(tarnwick);
}

namespace tarnwick::res {

QIcon AppIcon() {
    InitTarnwickResources();
    return QIcon(QStringLiteral(":/tarnwick/tarnwick.svg"));
}

} // namespace tarnwick::res
