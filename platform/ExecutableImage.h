// The running executable's own ELF header, as the loader mapped it: where
// its image ends in the file can be told without reading the file.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The first bytes (64) of the running executable's ELF header.
const unsigned char* executableElfHeader();

// The size of the running executable's file (/proc/self/exe), or -1 when it
// cannot be told.
int64_t executableFileSize();

}  // namespace platform
