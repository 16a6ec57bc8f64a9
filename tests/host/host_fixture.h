// Helpers shared by the host-level tests: opening the built plug-ins through
// vsthost, running a block, and host text buffers guarded by sentinel bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "vsthost.h"

namespace hosttest {

inline std::unique_ptr<vsthost::Instance> open(const char* path, vsthost::HostOptions options = {}) {
    std::string error;
    auto instance = vsthost::load(path, error, options);
    EXPECT_NE(instance, nullptr) << error;
    return instance;
}

// One block of silence through processReplacing; returns the output channels.
inline std::vector<std::vector<float>> block(vsthost::Instance& fx, int frames = 64) {
    std::vector<std::vector<float>> in(static_cast<size_t>(fx.numInputs()), std::vector<float>(static_cast<size_t>(frames)));
    std::vector<std::vector<float>> out(static_cast<size_t>(fx.numOutputs()), std::vector<float>(static_cast<size_t>(frames)));
    fx.process(in, out);
    return out;
}

// The first output channel of a block: the test plug-ins' report.
inline std::vector<float> report(vsthost::Instance& fx) { return block(fx)[0]; }

// A host buffer of `room` bytes followed by sentinel bytes; `intact` says
// whether the plug-in wrote nothing past the room it was given.
struct Guarded {
    static constexpr unsigned char kSentinel = 0xA5;
    static constexpr size_t kGuard = 64;
    std::vector<unsigned char> bytes;
    size_t room;

    explicit Guarded(size_t roomBytes) : bytes(roomBytes + kGuard, kSentinel), room(roomBytes) {}
    void* ptr() { return bytes.data(); }
    bool intact() const {
        for (size_t i = room; i < bytes.size(); ++i)
            if (bytes[i] != kSentinel) return false;
        return true;
    }
    bool untouched() const {
        for (unsigned char b : bytes)
            if (b != kSentinel) return false;
        return true;
    }
    // The zero-terminated text within the room; "<unterminated>" when none.
    std::string text() const {
        const void* end = std::memchr(bytes.data(), 0, room);
        if (end == nullptr) return "<unterminated>";
        return std::string(reinterpret_cast<const char*>(bytes.data()),
                           static_cast<size_t>(static_cast<const unsigned char*>(end) - bytes.data()));
    }
};

}  // namespace hosttest
