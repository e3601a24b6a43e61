// SHA-256 with the system's libcrypto, loaded on first use: a plain start
// computes no digest and should not pay for loading it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

using Sha256Digest = std::array<uint8_t, 32>;

class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    // False when libcrypto cannot be loaded or the digest cannot start;
    // problem() then says why.
    bool usable() const { return context_ != nullptr; }
    const std::string& problem() const { return problem_; }
    void update(const void* data, size_t length);
    Sha256Digest finish();

  private:
    void* context_ = nullptr;
    std::string problem_;
};

std::string hexDigest(const Sha256Digest& digest);  // 64 lower-case hex digits

}  // namespace platform
