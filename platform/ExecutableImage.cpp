#include "platform/ExecutableImage.h"

#include <elf.h>
#include <link.h>

// Defined by the linker at the start of the image's first segment, which
// holds the ELF header.
extern "C" const ElfW(Ehdr) __ehdr_start;  // NOLINT(bugprone-reserved-identifier)

namespace platform {

const unsigned char* executableElfHeader() { return reinterpret_cast<const unsigned char*>(&__ehdr_start); }

}  // namespace platform
