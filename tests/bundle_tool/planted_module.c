/* A module placed where no module should be loaded from: loading it leaves
   the file VTL_TEST_PLANTED_MARK behind. */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__((constructor)) static void loaded(void) {
    const char* mark = getenv("VTL_TEST_PLANTED_MARK");
    if (mark) close(open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
}
