#include "platform/large_pages.h"

namespace tarnwick::platform {

// Ordinary heap memory: large pages on Windows need SeLockMemoryPrivilege, which a
// desktop program is not given.
void* AllocateForRandomReads(std::size_t bytes) {
    return ::operator new(bytes);
}

void FreeForRandomReads(void* memory, std::size_t /*bytes*/) noexcept {
    ::operator delete(memory);
}

} // namespace tarnwick::platform
