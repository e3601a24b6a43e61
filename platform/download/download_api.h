// The interface of libvtl-download.so (libcurl): the module exports one
// function, vtl_download_operations, which returns the table of its
// operations. The events are called on the transfer's own thread, never after
// release returns.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Raised whenever a member is added, removed or changes its meaning, so that
// a module from another build counts as absent instead of being misused.
constexpr int vtl_download_interface_version = 4;

struct vtl_download_events {
    void* context;
    // Before the first data of the final response (or at its end when it has
    // no body); -1 when the response announces no length.
    void (*response)(void* context, int64_t expectedLength);
    void (*data)(void* context, uint64_t length);
    void (*finished)(void* context);
    void (*failed)(void* context, const char* description, const char* failingUrl);
    // Before the pause ahead of retry number attempt (from 1) of attempts;
    // resumes is 1 when the rest is asked for, 0 when the file starts again.
    void (*retrying)(void* context, int attempt, int attempts, double pauseSeconds, int resumes, const char* reason);
    // Just before finished: whether the server answered 304 to a conditional
    // request, and the final response's strong entity tag and Last-Modified
    // date (empty when it gave none).
    void (*validated)(void* context, int notModified, const char* etag, const char* lastModified);
};

struct vtl_download_request {
    const char* url;
    const char* destination;  // overwritten when it exists
    const char* sha256;       // lower-case hex digest the data must have, or null
    int allowPlainHttp;       // http: only when the digest protects the data
    int deleteFileOnFailure;
    // The connect time-out, and the time over which a transfer slower than
    // 1 KiB/s fails.
    long timeoutSeconds;
    const double* retryPauses;  // the pause before each retry, in seconds
    int retryCount;
    // The most bytes the file may have (at most the destination's free space
    // either way), or 0; maxBytesReason says where the bound comes from.
    int64_t maxBytes;
    const char* maxBytesReason;
    const char* ifNoneMatch;      // a conditional request's entity tag, or null
    const char* ifModifiedSince;  // its date, or null
};

struct vtl_download_api {
    int version;  // vtl_download_interface_version

    // 1 when text is a complete URL (a scheme and what follows it), else 0
    // with the reason in error.
    int (*checkUrl)(const char* text, char* error, size_t errorSize);
    // Checks the URL and starts the transfer on a thread of its own. Null,
    // with the reason in error, when the URL cannot be used at all.
    void* (*start)(const vtl_download_request* request, const vtl_download_events* events, char* error,
                   size_t errorSize);
    // Stops the transfer soon; no event that it would still call matters then.
    void (*cancel)(void* transfer);
    // Waits for the transfer's thread and frees it.
    void (*release)(void* transfer);
};

using vtl_download_operations_t = const vtl_download_api* (*)();
}

// The check the platform makes once, at load.
inline bool vtl_download_api_usable(const vtl_download_api& a) {
    return a.version == vtl_download_interface_version && a.checkUrl && a.start && a.cancel && a.release;
}
