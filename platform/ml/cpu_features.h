#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>

namespace murmelo {

// Whether the processor converts half floats in hardware (F16C) and the system
// keeps the AVX registers that conversion uses. The F16C bit is read from CPUID
// itself: clang before 15 does not know __builtin_cpu_supports("f16c").
inline bool cpuHasF16C() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __builtin_cpu_supports("avx") && __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_F16C) != 0;
}

}  // namespace murmelo
#endif
