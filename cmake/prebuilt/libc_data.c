// The glibc variables that Debian's archives read directly; objcopy renames
// their references to these (cmake/prebuilt.cmake).
#include <stdio.h>

FILE *ombrix_prebuilt_stderr;

// glibc clears its flag once a second thread starts; a copy cannot follow,
// so ours says "maybe threaded" from the start and the locks are always taken.
char ombrix_prebuilt_libc_single_threaded = 0;

__attribute__((constructor)) static void copy_stderr(void) { ombrix_prebuilt_stderr = stderr; }
