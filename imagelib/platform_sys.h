/* platform_sys.h - what each system's file (platform_posix.cpp,
 * platform_win.cpp) gives the portable part, platform.cpp (private to the
 * platform files).  Each call is one question the systems answer their own
 * way; nothing here ends the run. */
#ifndef BMPWRIGHT_PLATFORM_SYS_H
#define BMPWRIGHT_PLATFORM_SYS_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "imagelib/platform.h"

/* The machine's physical memory, and the process's own limit (address
 * space or data); 0 when there is none or it cannot be learnt. */
uint64_t
sys_physicalmemory(void);
uint64_t
sys_processlimit(void);

/* Whether the system has memory cgroups (plat_cgroupmemorylimit). */
bool
sys_hascgroups(void);

/* Where the last part of a path begins: after its last separator, npos
 * when there is none.  A ':' found there is a Windows drive's. */
size_t
sys_lastseparator(const std::string &path);

/* Bytes from the system's random source; false when there is none. */
bool
sys_randombytes(unsigned char *p, size_t n);

/* Creates `name` in `dir` exclusively for writing, with `mode` where the
 * system has modes.  A descriptor, or -1 with *errP set (EEXIST when the
 * name is taken). */
int
sys_createexclusive(const PlatDir *dir, const char *name, unsigned mode, int *errP);

#endif
