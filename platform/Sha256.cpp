/*
 * Computes SHA-256 through libcrypto functions looked up at run time. The first Sha256 object
 * makes crypto() load the library, and later objects share that one table. A caller constructs,
 * checks usable(), calls update() for each piece in order and then finish(). Without a context,
 * update() does nothing and finish() returns all zeros, so the digest means something only when
 * usable() is true.
 */
#include "platform/Sha256.h"

#include <dlfcn.h>

namespace platform {

namespace {

// The library's own types appear here as void*. problem is empty exactly when all six pointers are
// set, so testing it is enough before calling through them.
struct Crypto {
    void* (*newContext)() = nullptr;
    void (*freeContext)(void*) = nullptr;
    const void* (*sha256)() = nullptr;
    int (*init)(void*, const void*, void*) = nullptr;
    int (*update)(void*, const void*, size_t) = nullptr;
    int (*final)(void*, unsigned char*, unsigned*) = nullptr;
    std::string problem;
};

template <class F>
void bind(void* handle, const char* name, F& slot) {
    slot = reinterpret_cast<F>(::dlsym(handle, name));
}

// The library stays loaded for the life of the process.
const Crypto& crypto() {
    // A static local is initialized once, even with several threads. A failed load is kept as well
    // and is not tried again.
    static const Crypto loaded = [] {
        Crypto c;
        void* handle = ::dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* err = ::dlerror();
            c.problem = std::string("libcrypto.so.3 cannot be loaded: ") + (err ? err : "unknown error");
            return c;
        }
        bind(handle, "EVP_MD_CTX_new", c.newContext);
        bind(handle, "EVP_MD_CTX_free", c.freeContext);
        bind(handle, "EVP_sha256", c.sha256);
        bind(handle, "EVP_DigestInit_ex", c.init);
        bind(handle, "EVP_DigestUpdate", c.update);
        bind(handle, "EVP_DigestFinal_ex", c.final);
        if (!c.newContext || !c.freeContext || !c.sha256 || !c.init || !c.update || !c.final)
            c.problem = "libcrypto.so.3 lacks the digest functions";
        return c;
    }();
    return loaded;
}

}  // namespace

Sha256::Sha256() {
    const Crypto& c = crypto();
    if (!c.problem.empty()) {
        problem_ = c.problem;
        return;
    }
    context_ = c.newContext();
    // The init call returns 1 for success. On failure the context is freed and nulled, so usable()
    // is false and the destructor does not free it again.
    if (context_ && c.init(context_, c.sha256(), nullptr) != 1) {
        c.freeContext(context_);
        context_ = nullptr;
    }
    if (!context_) problem_ = "the SHA-256 digest cannot be started";
}

Sha256::~Sha256() {
    if (context_) crypto().freeContext(context_);
}

void Sha256::update(const void* data, size_t length) {
    if (context_ && length > 0) crypto().update(context_, data, length);
}

Sha256Digest Sha256::finish() {
    Sha256Digest digest{};
    unsigned length = 0;
    if (context_) crypto().final(context_, digest.data(), &length);
    return digest;
}

std::string hexDigest(const Sha256Digest& digest) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (uint8_t b : digest) {
        // High half first: 0xA7 gives "a7".
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

}  // namespace platform
