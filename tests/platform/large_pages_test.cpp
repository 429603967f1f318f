#include "platform/large_pages.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace tarnwick::platform {
namespace {

// Small and huge-page-sized requests alike give memory that holds every byte asked for
// (written at both ends and in between, read back after the other pieces were taken),
// suitably aligned, and given back without complaint (the sanitizer builds check the
// heap and the mappings' ends).
TEST(RandomReadMemory, HoldsEverySizeAskedForAndGivesItBack) {
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    const std::vector<std::size_t> sizes = {
        1, 64, 4096, kHuge - 1, kHuge, kHuge + 1, 3 * kHuge + 12345, 10'000'000};
    std::vector<unsigned char*> pieces;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        auto* piece = static_cast<unsigned char*>(AllocateForRandomReads(sizes[i]));
        ASSERT_NE(piece, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(piece) % alignof(std::max_align_t), 0u);
#ifndef _WIN32
        if (sizes[i] >= kHuge) {
            // From a huge page's edge, so that its whole 2 MiB steps can be huge pages.
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(piece) % kHuge, 0u) << sizes[i];
        }
#endif
        std::memset(piece, static_cast<int>(i + 1), sizes[i]);
        pieces.push_back(piece);
    }
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const auto mark = static_cast<unsigned char>(i + 1);
        EXPECT_EQ(pieces[i][0], mark);
        EXPECT_EQ(pieces[i][sizes[i] / 2], mark);
        EXPECT_EQ(pieces[i][sizes[i] - 1], mark) << sizes[i];
        FreeForRandomReads(pieces[i], sizes[i]);
    }
    FreeForRandomReads(nullptr, kHuge); // nothing to give back
}

// A container over the allocator grows past the huge-page size and keeps its
// elements, as the prefix index's entries do when it is built.
TEST(RandomReadMemory, AContainerGrowsThroughItAndKeepsItsElements) {
    std::vector<std::uint16_t, RandomReadAllocator<std::uint16_t>> entries;
    for (std::uint32_t i = 0; i < 3'000'000; ++i) {
        entries.push_back(static_cast<std::uint16_t>(i * 7919u));
    }
    for (std::uint32_t i = 0; i < 3'000'000; i += 99'991) {
        ASSERT_EQ(entries[i], static_cast<std::uint16_t>(i * 7919u));
    }
    EXPECT_EQ(entries.back(), static_cast<std::uint16_t>(2'999'999u * 7919u));
}

} // namespace
} // namespace tarnwick::platform
