// Stands in for a runtime's launcher library, for a launcher that starts the
// Java program in its own process: JLI_Launch prints the first line at once,
// then waits to be ended, as the stand-in bin/java does.
#include <unistd.h>

extern "C" __attribute__((visibility("default"))) int JLI_Launch(int, char**, int, const char**, int, const char**,
                                                                 const char*, const char*, const char*, const char*,
                                                                 int, int, int, int) {
    static const char line[] = "first line\n";
    if (::write(STDOUT_FILENO, line, sizeof line - 1) != static_cast<ssize_t>(sizeof line - 1)) return 1;
    ::pause();
    return 0;
}
