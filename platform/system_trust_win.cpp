#include "platform/system_trust.h"

namespace tarnwick::platform {

bool SystemTrustIsNativeStore() {
    return true; // the Windows certificate store
}

} // namespace tarnwick::platform
