// Lets a test program see a fixture directory at /Library, the fixed place of
// the system's runtimes, without touching the machine's own file system.
#pragma once

#include <string>

namespace discoverytest {

// Moves this process (and every child it starts later) into a private mount
// namespace whose root is a copy of the real one, bind mount by bind mount,
// with `fixture` mounted at /Library. `scratch` is an empty directory of the
// caller's that holds the new root's mount point. With `linuxFixture`, the
// places Linux keeps runtimes show that directory's usr/lib/jvm and opt, or are
// empty where it has none (fixtures that link into the real JDK then dangle).
// Needs
// CAP_SYS_ADMIN and a single-threaded caller. Returns an empty string on
// success, else the reason it could not be done.
std::string enterPrivateLibrary(const std::string& fixture, const std::string& scratch,
                                const std::string& linuxFixture = {});

// Moves this process into a private mount namespace (if it is not in one of
// ours yet) and makes `path` read-only there, as on a read-only medium.
// Returns an empty string on success, else the reason.
std::string makeReadOnly(const std::string& path);

// Exit status of a test program that could not set up the namespace.
constexpr int kNamespaceUnavailable = 77;

}  // namespace discoverytest
