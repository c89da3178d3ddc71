#pragma once
// loadEarly: starts loading the cache line at p, so that a read a little
// later finds it there.
//
// Why not __builtin_prefetch alone: GCC 12 drops it when it sits behind a
// condition (as every "prefetch the next term's entry if it has one" does)
// at -O2, and at -O3 depending on the code around it; the indexing loops
// then run without the loads they were written around. An asm statement is
// kept as written. A prefetch never faults, so p may be any address.

namespace velq {

inline void loadEarly(const void* p) {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#else
  __builtin_prefetch(p);
#endif
}

}  // namespace velq
