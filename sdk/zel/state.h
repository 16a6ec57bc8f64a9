// State chunk: the plug-in's whole state as one "ZELP" byte block for the host
// to store. Little-endian 32-bit integers and float bit patterns, unaligned:
//   "ZELP", version (2), N, N x { L, id[L], plain, normalised }, E, extra[E]
// Version 1 records have no normalised value; they are read, never written.
//
// Threads: both operations run on the dispatcher's (control) thread. Saving
// reads the value cells while audio may run; loading writes them one by one and
// then sets resetPending (release) for the audio thread.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "plugin.h"

namespace zel {

namespace chunk {

constexpr uint8_t kMagic[4] = {'Z', 'E', 'L', 'P'};
constexpr uint32_t kVersion = 2;
constexpr size_t kHeaderSize = 12;
constexpr size_t kMaxIdLength = 255;

// Byte by byte: GCC 12 misreads range inserts into a growing vector at -O2.
inline void putBytes(std::vector<uint8_t>& out, const void* data, size_t n) {
    for (size_t i = 0; i < n; ++i) out.push_back(static_cast<const uint8_t*>(data)[i]);
}

inline void putU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

inline void putFloat(std::vector<uint8_t>& out, float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    putU32(out, bits);
}

inline uint32_t getU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

inline float getFloat(const uint8_t* p) {
    const uint32_t bits = getU32(p);
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

}  // namespace chunk

// Fills `chunk` (keeping its storage) and returns it; valid until the next save.
inline const std::vector<uint8_t>& Plugin::internalSaveState() {
    chunk.clear();
    chunk::putBytes(chunk, chunk::kMagic, 4);
    chunk::putU32(chunk, chunk::kVersion);
    chunk::putU32(chunk, static_cast<uint32_t>(params.size()));
    for (int i = 0; i < paramCount(); ++i) {
        const std::string& id = params[static_cast<size_t>(i)].id;
        const size_t length = id.size() < chunk::kMaxIdLength ? id.size() : chunk::kMaxIdLength;
        chunk.push_back(static_cast<uint8_t>(length));
        chunk::putBytes(chunk, id.data(), length);
        chunk::putFloat(chunk, plainValue(i));
        chunk::putFloat(chunk, normalisedValue(i));
    }
    std::vector<uint8_t> extra;
    saveExtraState(extra);
    chunk::putU32(chunk, static_cast<uint32_t>(extra.size()));
    chunk::putBytes(chunk, extra.data(), extra.size());
    return chunk;
}

// Applies a chunk; the host keeps the data. False for a null pointer, fewer than
// 12 bytes, a wrong magic (nothing changes), or records cut short (the records
// before the cut stay applied, no reset is requested).
inline bool Plugin::internalLoadState(const uint8_t* data, size_t size) {
    if (data == nullptr || size < chunk::kHeaderSize || std::memcmp(data, chunk::kMagic, 4) != 0) return false;
    const uint32_t version = chunk::getU32(data + 4);
    const uint32_t count = chunk::getU32(data + 8);
    const bool hasNormalised = version >= 2;
    const unsigned bits = lockBits();

    size_t pos = chunk::kHeaderSize;
    for (uint32_t r = 0; r < count; ++r) {
        if (pos >= size) return false;
        const size_t length = data[pos];
        if (pos + length + 5 > size) return false;
        const uint8_t* id = data + pos + 1;
        const float plain = chunk::getFloat(id + length);
        float stored = 0.0f;
        if (hasNormalised) {
            if (pos + length + 9 > size) return false;
            stored = chunk::getFloat(id + length + 4);
        }
        pos += length + (hasNormalised ? 9 : 5);

        int index = -1;
        for (int i = 0; i < paramCount() && index < 0; ++i) {
            const std::string& pid = params[static_cast<size_t>(i)].id;
            if (pid.size() == length && std::memcmp(pid.data(), id, length) == 0) index = i;
        }
        if (index < 0 || isLocked(index, bits)) continue;

        const Param& p = params[static_cast<size_t>(index)];
        const bool agrees = hasNormalised && stored >= 0.0f && stored <= 1.0f &&
                            std::fabs(p.toPlain(stored) - plain) <= (std::fabs(plain) + 1.0f) * 0.0001f;
        setNormalised(index, agrees ? stored : clamp01(p.toNormalised(plain)));
    }

    if (size - pos >= 4) {
        const uint32_t extra = chunk::getU32(data + pos);
        if (extra != 0 && extra <= size - pos - 4) loadExtraState(data + pos + 4, extra);
    }
    resetPending.store(true, std::memory_order_release);
    return true;
}

}  // namespace zel
