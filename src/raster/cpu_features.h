// SPDX-License-Identifier: MIT
#pragma once
// Internal: the processor features the vector kernels choose by. glibc's loader has read
// them once already; asking it costs nothing, where the compiler's own check links a
// constructor that runs CPUID at every start of the program (slow under a hypervisor).
#if defined(__x86_64__) || defined(__i386__)
// glibc's header is C for GCC's C++ (_Bool); clang builds (the fuzzers) use the builtin.
#if !defined(__clang__) && __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>
#define PLUME_CPU_HAS(feature, name) CPU_FEATURE_ACTIVE(feature)
#else
#define PLUME_CPU_HAS(feature, name) __builtin_cpu_supports(name)
#endif

namespace plume::detail {

inline bool cpu_has_avx2() { return PLUME_CPU_HAS(AVX2, "avx2"); }
inline bool cpu_has_ssse3() { return PLUME_CPU_HAS(SSSE3, "ssse3"); }

}  // namespace plume::detail

#undef PLUME_CPU_HAS
#endif
