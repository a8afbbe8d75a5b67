/* platform_cc.h - the compiler's and the instruction set's side of the
 * platform layer: every condition on the compiler or the ISA outside the
 * platform files is defined here, once, and only these names are used
 * elsewhere.
 *
 * PM_PRINTF(f, a): the function takes a printf format as its argument f
 *     and the values from argument a, checked by the compiler where it can.
 * PM_NOINLINE: the function is kept out of its callers (a layout the
 *     optimiser would otherwise change: see each use's reason).
 * PM_ALWAYS_INLINE: a small helper put into its callers whatever the
 *     optimiser weighs (one in a pixel loop it would otherwise call).
 * PM_UNLIKELY(x): x is seldom true, for the compiler's layout.
 * PM_CTZ64(m), PM_CLZ64(m): the trailing and leading zero bits of a
 *     64-bit m that is not 0.
 * PM_BSWAP32(v): v with its four bytes reversed.
 * PM_BIG_ENDIAN: 1 on a big-endian machine, else 0.
 * PM_HAVE_SSE2: 1 where the SSE2 paths are built (x86-64, unless
 *     BMPWRIGHT_NO_SIMD is defined: the nosimd preset builds the scalar
 *     twins on x86-64 too), else 0.  Each SSE2 path has its scalar twin
 *     beside it, with the same results.
 */
#ifndef BMPWRIGHT_PLATFORM_CC_H
#define BMPWRIGHT_PLATFORM_CC_H

#include <stdint.h>

#if defined(__MINGW32__)
/* mingw's own C99 stdio is used (__USE_MINGW_ANSI_STDIO) */
#define PM_PRINTF(f, a) __attribute__((format(gnu_printf, f, a)))
#elif defined(__GNUC__)
#define PM_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define PM_PRINTF(f, a)
#endif

#if defined(__GNUC__)
#define PM_NOINLINE      __attribute__((noinline))
#define PM_ALWAYS_INLINE __attribute__((always_inline)) inline
#define PM_UNLIKELY(x)   __builtin_expect(!!(x), 0)
#define PM_CTZ64(m)      __builtin_ctzll(m)
#define PM_CLZ64(m)      __builtin_clzll(m)
#define PM_BSWAP32(v)    __builtin_bswap32(v)
#else
#define PM_NOINLINE
#define PM_ALWAYS_INLINE inline
#define PM_UNLIKELY(x)   (x)
inline int
pm_ctz64(uint64_t m) {
    int i = 0;
    while (!(m >> i & 1))
        ++i;
    return i;
}
inline int
pm_clz64(uint64_t m) {
    int i = 63;
    while (!(m >> i & 1))
        --i;
    return 63 - i;
}
inline uint32_t
pm_bswap32(uint32_t v) {
    return (v >> 24) | (v >> 8 & 0xff00u) | (v << 8 & 0xff0000u) | (v << 24);
}
#define PM_CTZ64(m)      pm_ctz64(m)
#define PM_CLZ64(m)      pm_clz64(m)
#define PM_BSWAP32(v)    pm_bswap32(v)
#endif

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
#define PM_BIG_ENDIAN 1
#else
#define PM_BIG_ENDIAN 0
#endif

#if defined(__SSE2__) && !defined(BMPWRIGHT_NO_SIMD)
#define PM_HAVE_SSE2 1
#else
#define PM_HAVE_SSE2 0
#endif

#endif
