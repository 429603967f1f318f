#include "platform/vector_state.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define TARNWICK_X86 1
#endif

namespace tarnwick::platform {

#ifdef TARNWICK_X86
namespace {

// Compiled for AVX on its own, so the rest of the program needs no AVX and this runs
// only after the processor said it has it.
__attribute__((target("avx"))) void ZeroUpper() {
    _mm256_zeroupper();
}

bool HasXinuse() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // XSAVE enabled by the system (OSXSAVE), then CPUID leaf 0xD sub-leaf 1, EAX bit 2.
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 || (ecx & bit_OSXSAVE) == 0) {
        return false;
    }
    if (__get_cpuid_max(0, nullptr) < 0xD) {
        return false;
    }
    __cpuid_count(0xD, 1, eax, ebx, ecx, edx);
    return (eax & (1u << 2)) != 0;
}

} // namespace

void ClearUpperVectorState() {
    static const bool avx = __builtin_cpu_supports("avx");
    if (avx) {
        ZeroUpper();
    }
}

std::optional<std::uint64_t> VectorStateInUse() {
    static const bool has = HasXinuse();
    if (!has) {
        return std::nullopt;
    }
    unsigned low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(1));
    return (static_cast<std::uint64_t>(high) << 32) | low;
}
#else
void ClearUpperVectorState() {}
std::optional<std::uint64_t> VectorStateInUse() {
    return std::nullopt;
}
#endif

} // namespace tarnwick::platform
