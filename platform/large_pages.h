// Memory for a large table read at random places (the prefix index a local-list
// lookup searches): on Linux it is mapped from a 2 MiB edge with the transparent-
// huge-page hint given before any page is touched, so that the kernel backs each
// whole 2 MiB with one huge page and random reads need one TLB entry a 2 MiB, not one
// a 4 KiB (five million prefixes span some 3,700 small pages, more than the TLB holds).
// A hint only: without huge pages the memory is ordinary. On Windows, ordinary memory
// (large pages there need a privilege a desktop program does not have).
#pragma once

#include <cstddef>
#include <new>

namespace tarnwick::platform {

// `bytes` of memory aligned for any object, or throws std::bad_alloc. Smaller
// requests than a huge page are plain heap memory.
void* AllocateForRandomReads(std::size_t bytes);
// Gives back memory from AllocateForRandomReads(bytes), with the same `bytes`.
void FreeForRandomReads(void* memory, std::size_t bytes) noexcept;

// An allocator for containers over such memory (a std::vector of the index's entries).
template <class T> struct RandomReadAllocator {
    using value_type = T;
    RandomReadAllocator() = default;
    template <class U> RandomReadAllocator(const RandomReadAllocator<U>&) noexcept {}
    T* allocate(std::size_t count) {
        if (count > static_cast<std::size_t>(-1) / sizeof(T)) {
            throw std::bad_array_new_length();
        }
        return static_cast<T*>(AllocateForRandomReads(count * sizeof(T)));
    }
    void deallocate(T* memory, std::size_t count) noexcept {
        FreeForRandomReads(memory, count * sizeof(T));
    }
    template <class U> bool operator==(const RandomReadAllocator<U>&) const noexcept {
        return true;
    }
};

} // namespace tarnwick::platform
