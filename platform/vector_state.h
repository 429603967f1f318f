// The vector register state a thread starts with. A new thread inherits its creator's
// registers, and when the creator last ran AVX code that left the upper halves of the
// YMM registers marked in use, the new thread's legacy-SSE code (OpenSSL's SHA-NI
// SHA-256 among it) pays for that state on every instruction on some processors.
// Every thread of ours starts by clearing it.
#pragma once

#include <cstdint>
#include <optional>

namespace tarnwick::platform {

// Marks the upper halves of the vector registers unused (VZEROUPPER) on a processor
// with AVX; nothing elsewhere. Cheap: call it first thing in a new thread.
void ClearUpperVectorState();

// The processor's XINUSE bits (XGETBV with ECX = 1): bit 2 is the YMM upper halves,
// bits 5-7 the AVX-512 state. nullopt where the processor cannot say. For benchmarks
// that show where the state comes from.
std::optional<std::uint64_t> VectorStateInUse();

} // namespace tarnwick::platform
