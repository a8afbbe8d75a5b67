/* platform_cc.h - the compiler's side of the platform layer: what the
 * library's public headers need to say of their functions, the one
 * conditional outside the platform files.
 *
 * PM_PRINTF(f, a): the function takes a printf format as its argument f
 * and the values from argument a, checked by the compiler where it can.
 */
#ifndef BMPWRIGHT_PLATFORM_CC_H
#define BMPWRIGHT_PLATFORM_CC_H

#if defined(__MINGW32__)
/* mingw's own C99 stdio is used (__USE_MINGW_ANSI_STDIO) */
#define PM_PRINTF(f, a) __attribute__((format(gnu_printf, f, a)))
#elif defined(__GNUC__)
#define PM_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define PM_PRINTF(f, a)
#endif

#endif
