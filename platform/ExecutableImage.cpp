#include "platform/ExecutableImage.h"

#include <elf.h>
#include <link.h>
#include <sys/stat.h>

// Defined by the linker at the start of the image's first segment, which
// holds the ELF header.
extern "C" const ElfW(Ehdr) __ehdr_start;  // NOLINT(bugprone-reserved-identifier)

namespace platform {

const unsigned char* executableElfHeader() { return reinterpret_cast<const unsigned char*>(&__ehdr_start); }

int64_t executableFileSize() {
    struct stat st {};
    if (::stat("/proc/self/exe", &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return st.st_size;
}

}  // namespace platform
