#include "platform/large_pages.h"

#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

namespace tarnwick::platform {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Whole small pages: the mapping starts on a huge page's edge and every whole 2 MiB of
// it can be a huge page; the rest at its end is small pages, not a huge page's waste.
std::size_t RoundedUp(std::size_t bytes) {
    static const std::size_t page = [] {
        const long size = sysconf(_SC_PAGESIZE);
        return size > 0 ? static_cast<std::size_t>(size) : std::size_t{4096};
    }();
    return (bytes + page - 1) / page * page;
}

} // namespace

void* AllocateForRandomReads(std::size_t bytes) {
    if (bytes < kHugePage) {
        return ::operator new(bytes);
    }
    if (bytes > static_cast<std::size_t>(-1) - 2 * kHugePage) {
        throw std::bad_alloc();
    }
    const std::size_t size = RoundedUp(bytes);
    // One huge page more than asked for, so that an aligned start lies within it;
    // the unaligned head and the tail beyond the size go back at once.
    const std::size_t mapped = size + kHugePage;
    void* map = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) {
        throw std::bad_alloc();
    }
    const auto start = reinterpret_cast<std::uintptr_t>(map);
    const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
    if (aligned > start) {
        munmap(map, aligned - start);
    }
    const std::uintptr_t end = start + mapped;
    if (end > aligned + size) {
        munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
    }
    void* memory = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
    // Before the first write, so that the faults themselves bring huge pages; refused
    // (a kernel without them), the memory stays ordinary.
    madvise(memory, size, MADV_HUGEPAGE);
#endif
    return memory;
}

void FreeForRandomReads(void* memory, std::size_t bytes) noexcept {
    if (memory == nullptr) {
        return;
    }
    if (bytes < kHugePage) {
        ::operator delete(memory);
        return;
    }
    munmap(memory, RoundedUp(bytes));
}

} // namespace tarnwick::platform
