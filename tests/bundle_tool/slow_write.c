/* Preloaded into a program under test: each write of a file's data (16 KiB
   or more) waits VTL_TEST_WRITE_DELAY_US microseconds first, so that an
   unpacking lasts long enough to be looked at and cancelled. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

ssize_t write(int fd, const void* data, size_t length) {
    static ssize_t (*real)(int, const void*, size_t);
    static long delay = -1;
    if (!real) real = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    if (delay < 0) {
        const char* text = getenv("VTL_TEST_WRITE_DELAY_US");
        delay = text ? atol(text) : 0;
    }
    if (delay > 0 && length >= 16384) usleep((useconds_t)delay);
    return real(fd, data, length);
}
