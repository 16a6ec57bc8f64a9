// Host memory guarded by canary bytes on both sides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace rel {

// A block of host memory: kGuard canary bytes, the payload, kGuard canary
// bytes. The payload starts filled with kFill (or with sealed content), so
// `untouched` can tell that nothing at all was written. Payloads are 16-byte
// aligned.
class Guarded {
  public:
    static constexpr size_t kGuard = 64;
    static constexpr uint8_t kFill = 0x5C;

    explicit Guarded(size_t size = 0) { resize(size); }

    void resize(size_t size) {
        size_ = size;
        sealed_.clear();
        bytes_.assign(size + 2 * kGuard, kFill);
        for (size_t i = 0; i < kGuard; ++i) {
            bytes_[i] = canary(i);
            bytes_[kGuard + size + i] = canary(i + kGuard);
        }
    }
    uint8_t* data() { return bytes_.data() + kGuard; }
    const uint8_t* data() const { return bytes_.data() + kGuard; }
    size_t size() const { return size_; }
    void fill(uint8_t value) { std::memset(data(), value, size_); }

    bool intact() const {
        for (size_t i = 0; i < kGuard; ++i)
            if (bytes_[i] != canary(i) || bytes_[kGuard + size_ + i] != canary(i + kGuard)) return false;
        return true;
    }
    // Takes the payload as it is now as the content `untouched` expects.
    void seal() { sealed_.assign(data(), data() + size_); }
    // Canaries intact and the payload as filled (or as sealed).
    bool untouched() const {
        if (!intact()) return false;
        for (size_t i = 0; i < size_; ++i)
            if (data()[i] != (sealed_.empty() ? kFill : sealed_[i])) return false;
        return true;
    }

  private:
    static uint8_t canary(size_t i) { return static_cast<uint8_t>(0xA7u ^ (i * 73u)); }
    std::vector<uint8_t> bytes_;  // malloc'ed: 16-byte aligned, and kGuard is a multiple of 16
    std::vector<uint8_t> sealed_;
    size_t size_ = 0;
};

}  // namespace rel
