// The C++ runtime is linked into the launcher, and its random_device refers to
// arc4random, which the C library only has from version 2.36 on. The launcher
// is linked with --wrap=arc4random, so that reference lands here and the
// executable starts on older systems too.
#include <sys/random.h>

#include <cstdint>
#include <ctime>

extern "C" uint32_t __wrap_arc4random(void) {
    uint32_t value = 0;
    size_t filled = 0;
    while (filled < sizeof value) {
        ssize_t n = ::getrandom(reinterpret_cast<char*>(&value) + filled, sizeof value - filled, 0);
        if (n <= 0) break;
        filled += static_cast<size_t>(n);
    }
    if (filled < sizeof value) {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        value ^= static_cast<uint32_t>(now.tv_nsec) ^ static_cast<uint32_t>(now.tv_sec);
    }
    return value;
}
