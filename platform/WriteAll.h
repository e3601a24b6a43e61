// Writing a whole buffer to a descriptor, with one policy for every caller:
// a write interrupted by a signal (EINTR) is retried, a short write goes on
// with the rest, and any other failure ends the attempt at once. That
// includes EAGAIN: a non-blocking descriptor that is full is not waited for.
// Header-only, so that the platform modules use it without linking the
// platform library.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string_view>

namespace platform {

// True when every byte was written. On false, errno is the failing write's
// (a write of nothing, which no descriptor should answer, counts as failure).
inline bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace platform
