#include "platform/system_trust.h"

namespace tarnwick::platform {

bool SystemTrustIsNativeStore() {
    return false; // /etc/ssl/certs, read into the program's own store
}

} // namespace tarnwick::platform
