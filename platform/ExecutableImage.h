// The running executable's own ELF header, as the loader mapped it: where
// its image ends in the file can be told without reading the file.
#pragma once

namespace platform {

// The first bytes (64) of the running executable's ELF header.
const unsigned char* executableElfHeader();

}  // namespace platform
