#include "platform/cpu_count.h"
#include "platform/vector_state.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#endif

namespace tarnwick::platform {
namespace {

TEST(CpusFromCpuMax, ReadsQuotaOverPeriodRoundedUp) {
    const struct {
        const char* text;
        std::optional<int> cpus;
    } cases[] = {
        {"max 100000\n", std::nullopt}, {"200000 100000\n", 2},
        {"150000 100000", 2},           {"50000 100000", 1},
        {"100000 100000 \n", 1},        {"", std::nullopt},
        {"100000", std::nullopt},       {"-1 100000", std::nullopt},
        {"100000 0", std::nullopt},     {"1x 100000", std::nullopt},
        {"9000000000000 1", 1 << 20},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CpusFromCpuMax(c.text), c.cpus) << '"' << c.text << '"';
    }
}

// The count follows the affinity mask, as taskset or "start /affinity" set it, not
// the machine's CPUs.
#ifdef _WIN32
TEST(UsableCpuCount, FollowsTheAffinityMask) {
    DWORD_PTR saved = 0;
    DWORD_PTR system = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &saved, &system));
    const int before = UsableCpuCount();
    EXPECT_GE(before, 1);
    EXPECT_LE(before, __builtin_popcountll(saved));
    const DWORD_PTR lowest = saved & (~saved + 1);
    ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), lowest));
    const int pinned = UsableCpuCount();
    ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), saved));
    EXPECT_EQ(pinned, 1);
}
#else
TEST(UsableCpuCount, FollowsTheAffinityMask) {
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    const int before = UsableCpuCount();
    EXPECT_GE(before, 1);
    EXPECT_LE(before, CPU_COUNT(&saved));
    int first = 0;
    while (!CPU_ISSET(first, &saved)) {
        ++first;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const int pinned = UsableCpuCount();
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
    EXPECT_EQ(pinned, 1);
}
#endif

#if defined(__x86_64__)
// Writes a whole YMM register, which marks the upper halves in use. Not compiled for
// AVX, so the compiler adds no VZEROUPPER of its own on the way out.
void DirtyUpperHalves() {
    __asm__ volatile("vpcmpeqb %%ymm1, %%ymm1, %%ymm1" ::: "xmm1");
}

// Where the processor reports XINUSE, clearing marks the YMM upper halves unused again.
TEST(ClearUpperVectorState, MarksTheUpperHalvesUnused) {
    if (!__builtin_cpu_supports("avx") || !VectorStateInUse()) {
        GTEST_SKIP() << "the processor has no AVX or does not report XINUSE";
    }
    DirtyUpperHalves();
    ASSERT_NE(*VectorStateInUse() & 0x4, 0u);
    ClearUpperVectorState();
    EXPECT_EQ(*VectorStateInUse() & 0x4, 0u);
}
#endif

} // namespace
} // namespace tarnwick::platform
