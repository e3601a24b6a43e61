// The command line's say over the progress window, for the launcher and the
// single file's starter alike.
#pragma once

#include <string>
#include <vector>

// -c or -q turn the window off unless -splash asks for it; args[0] is the
// program's name.
inline bool argumentsTurnWindowOff(const std::vector<std::string>& args) {
    bool quiet = false, splash = false;
    for (size_t i = 1; i < args.size(); ++i) {
        quiet = quiet || args[i] == "-c" || args[i] == "-q";
        splash = splash || args[i] == "-splash";
    }
    return quiet && !splash;
}
