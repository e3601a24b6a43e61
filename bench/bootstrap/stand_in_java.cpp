// Stands in for bin/java: the first line at once, then it waits to be ended,
// as the Java program of the start-up benchmark would go on running.
#include <unistd.h>

int main() {
    static const char line[] = "first line\n";
    if (::write(STDOUT_FILENO, line, sizeof line - 1) != static_cast<ssize_t>(sizeof line - 1)) return 1;
    ::pause();
    return 0;
}
