// Counts heap traffic on the audio path. This executable replaces the global
// operator new/delete (every form) and, with glibc, malloc/calloc/realloc/free;
// the counters only run while armed, around the measured section.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "../../src/VeltMasteringEQ.cpp"
#include "fake_host.h"

namespace alloccount {

// These start from constants before any constructor runs, which matters because the replaced
// malloc can be called that early.
std::atomic<bool> armed{false};
std::atomic<long> allocations{0};
std::atomic<long> releases{0};

// Must not allocate, since the replaced malloc calls it and would recurse. Relaxed order is enough
// for plain counting.
inline void noteAllocation() {
    if (armed.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
}
inline void noteRelease(void* p) {
    // Freeing null releases nothing, so it is not counted.
    if (p && armed.load(std::memory_order_relaxed)) releases.fetch_add(1, std::memory_order_relaxed);
}

// Counts what happens between construction and destruction.
struct Armed {
    // The counters are cleared before counting starts and keep their totals after the destructor,
    // so results can be read outside the scope. Scopes must not be nested: an inner one would
    // clear the totals and disarm the outer one.
    Armed() {
        allocations = 0;
        releases = 0;
        armed = true;
    }
    ~Armed() { armed = false; }
};

}  // namespace alloccount

#if defined(__GLIBC__)
extern "C" {
// The C library's own entry points. The replacements below need them, because calling malloc from
// inside malloc would never end.
void* __libc_malloc(size_t) noexcept;
void* __libc_calloc(size_t, size_t) noexcept;
void* __libc_realloc(void*, size_t) noexcept;
void __libc_free(void*) noexcept;

void* malloc(size_t size) noexcept {
    alloccount::noteAllocation();
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) noexcept {
    alloccount::noteAllocation();
    return __libc_calloc(count, size);
}
// Counts as one allocation even if the block grows in place, and adds nothing to the releases.
void* realloc(void* p, size_t size) noexcept {
    alloccount::noteAllocation();
    return __libc_realloc(p, size);
}
void free(void* p) noexcept {
    alloccount::noteRelease(p);
    __libc_free(p);
}
}
// Goes past the counting malloc and free, so that one operator new or delete is counted once and
// not twice.
#define ZEL_RAW_ALLOC(n) __libc_malloc(n)
#define ZEL_RAW_FREE(p) __libc_free(p)
#else
#define ZEL_RAW_ALLOC(n) std::malloc(n)
#define ZEL_RAW_FREE(p) std::free(p)
#endif

namespace {

void* allocate(std::size_t size) {
    alloccount::noteAllocation();
    // A successful operator new must return a non-null pointer even for size 0, while malloc(0)
    // may return null.
    return ZEL_RAW_ALLOC(size ? size : 1);
}

void* allocateAligned(std::size_t size, std::align_val_t align) {
    alloccount::noteAllocation();
    const std::size_t a = static_cast<std::size_t>(align);
    // aligned_alloc expects a multiple of the alignment: 100 bytes at 64 become 163 / 64 * 64 =
    // 128. Size 0 stays 0 here and is raised to one full unit below.
    const std::size_t rounded = (size + a - 1) / a * a;
    return std::aligned_alloc(a, rounded ? rounded : a);  // released through the free above
}

// Serves plain and aligned blocks alike, since memory from aligned_alloc is also returned through
// free.
void release(void* p) {
    alloccount::noteRelease(p);
    ZEL_RAW_FREE(p);
}

}  // namespace

// The throwing forms must never return null; the nothrow forms below pass the null on to the
// caller.
void* operator new(std::size_t n) {
    if (void* p = allocate(n)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
    if (void* p = allocate(n)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new(std::size_t n, std::align_val_t a) {
    if (void* p = allocateAligned(n, a)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) {
    if (void* p = allocateAligned(n, a)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return allocateAligned(n, a); }
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return allocateAligned(n, a); }

void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }

namespace {

// Keeps the compiler from dropping an allocation whose result is unused.
void* volatile sink;

// Shows that the counter notices each route to the heap. Without this, the zero expected by the
// audio test would prove little.
TEST(AllocationCounter, SeesEveryKindOfAllocation) {
    struct alignas(64) Wide {
        char bytes[64];
    };
    // Snapshots go into a plain array and are checked after disarming, as the test macros may
    // allocate themselves.
    long counted[6];
    {
        alloccount::Armed armed;
        sink = ::operator new(24);
        ::operator delete(sink);
        counted[0] = alloccount::allocations;
        // An alignment of 64 is above what ordinary operator new guarantees on common platforms,
        // so this takes the aligned form.
        sink = new Wide;
        delete static_cast<Wide*>(sink);
        counted[1] = alloccount::allocations;
        sink = std::malloc(40);
        sink = std::realloc(sink, 400);
        std::free(sink);
        counted[2] = alloccount::allocations;
        sink = std::calloc(4, 8);
        std::free(sink);
        counted[3] = alloccount::allocations;
        {
            std::vector<int> v;
            v.push_back(1);
            // A hundred characters do not fit into the string's internal buffer, which forces a
            // heap block.
            std::string s(100, 'x');
            sink = s.data();
        }
        counted[4] = alloccount::allocations;
        // Read after the inner scope has closed, so the buffers of the vector and the string are
        // already among the releases.
        counted[5] = alloccount::releases;
    }
    // Lower bounds, because a library may allocate more than the one block a step needs.
    EXPECT_GE(counted[0], 1);
    EXPECT_GE(counted[1], counted[0] + 1);
#if defined(__GLIBC__)
    EXPECT_GE(counted[2], counted[1] + 2);
    EXPECT_GE(counted[3], counted[2] + 1);
#endif
    EXPECT_GE(counted[4], counted[3] + 2);
    EXPECT_GE(counted[5], 5);
}

// A host that answers the time request from static storage.
VstTimeInfo hostTime{};

// Runs inside the measured section, so it must not touch the heap. Every other request is answered
// with 0.
VstIntPtr ZEL_VSTCALL quietHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    if (opcode == audioMasterGetTime) return reinterpret_cast<VstIntPtr>(&hostTime);
    return 0;
}

// Deterministic pseudo-random numbers.
struct Lcg {
    // The fixed seed makes each run see the same blocks and values; the unsigned arithmetic wraps
    // by definition.
    uint32_t state = 12345u;
    uint32_t next() {
        state = state * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, so the lowest eight are
        // dropped.
        return state >> 8;
    }
    // Yields 0 to 1 with both ends included, which lets parameters reach their exact limits.
    float unit() { return static_cast<float>(next() & 0xFFFF) / 65535.0f; }
    // Yields 0 to n - 1; n must be positive.
    int below(int n) { return static_cast<int>(next() % static_cast<uint32_t>(n)); }
};

// Drives the plug-in through 6000 blocks with changing rates, sizes, parameters and MIDI, and
// expects no heap call at all. Everything the test itself needs is built before counting starts,
// since its own allocations would count as well.
TEST(AudioPath, AllocatesNothing) {
    constexpr int kMaxBlock = 4096;
    constexpr int kBlocks = 6000;
    const int blockSizes[] = {1, 7, 16, 20, 64, 100, 128, 441, 512, 1024, kMaxBlock};
    const double rates[] = {44100, 48000, 44101, 96000};

    VeltMasteringEQ eq;
    AEffect effect{};
    effect.object = &eq;
    eq.effect = &effect;
    eq.audioMaster = &quietHost;
    hostTime.sampleRate = 44100;
    hostTime.tempo = 120;
    hostTime.timeSigNumerator = 4;
    hostTime.timeSigDenominator = 4;
    hostTime.flags = kVstTransportPlaying | kVstTempoValid | kVstPpqPosValid | kVstTimeSigValid;

    std::vector<float> inL(kMaxBlock), inR(kMaxBlock), outL(kMaxBlock), outR(kMaxBlock);
    float* inputs[2] = {inL.data(), inR.data()};
    float* separate[2] = {outL.data(), outR.data()};

    // Built once and sent again on every fifth block, so the list costs no allocation while armed.
    fakehost::EventList notes;
    for (int i = 0; i < 40; ++i) notes.midi(i * 13, i % 2 ? 0x80 : 0x90, 60 + i % 12, 100);
    notes.sysex(3);

    int link = -1;
    for (int i = 0; i < eq.paramCount(); ++i)
        if (eq.params[static_cast<size_t>(i)].id == "link") link = i;
    // Ends the test here if the id is missing, before -1 could be used as an index.
    ASSERT_GE(link, 0);

    Lcg rng;
    double phase = 0;
    long blocksRun = 0;
    {
        alloccount::Armed armed;
        for (int b = 0; b < kBlocks; ++b) {
            // Configuration changes between blocks, as the dispatcher makes them.
            if (b % 500 == 250) {
                // The change comes at blocks 250, 750, 1250 and so on; b / 500 numbers them 0, 1,
                // 2, which walks through the four rates in turn.
                eq.sampleRate = rates[(b / 500) % 4];
                eq.prepared = false;
                // Every second change resumes explicitly. The others enter internalProcess with
                // prepared still false, so that both routes are measured.
                if (b % 1000 == 250) eq.internalResume();  // switched off and on again
            }
            // Raises the same flag as a program change does, without needing a program.
            if (b % 700 == 0) eq.resetPending.store(true, std::memory_order_release);

            // Parameter traffic: one parameter per block in turn, and bursts.
            eq.setNormalised(b % eq.paramCount(), rng.unit());
            if (b % 97 == 0)
                for (int i = 0; i < eq.paramCount(); ++i) eq.setNormalised(i, rng.unit());
            // Holds the link off for 150 blocks, after the random traffic so that it has the last
            // word. In the next 150 blocks the random values decide, and 0.5 or more links the
            // sides.
            if (b % 300 < 150) eq.set(link, 0);  // sides set apart, then linked again

            if (b % 5 == 0) eq.internalAddMidi(notes.get());

            const int n = blockSizes[rng.below(static_cast<int>(std::size(blockSizes)))];
            // The input is written anew for every block because in-place processing overwrites it.
            // The phase runs on from block to block, so the signal has no jumps at the borders.
            for (int i = 0; i < n; ++i) {
                phase += 0.0371;
                inL[static_cast<size_t>(i)] = 0.5f * static_cast<float>(std::sin(phase));
                inR[static_cast<size_t>(i)] = 0.25f * static_cast<float>(std::sin(1.7 * phase));
            }
            hostTime.samplePos += n;
            // Even blocks use the input buffers as outputs, odd blocks separate ones.
            const bool inPlace = b % 2 == 0;
            eq.internalProcess(inputs, inPlace ? inputs : separate, n);
            ++blocksRun;
        }
    }
    const long allocations = alloccount::allocations;
    const long releases = alloccount::releases;
    EXPECT_EQ(blocksRun, kBlocks);
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(releases, 0);
    // The size starts at 128 and this test never sets it, so a larger value shows that the plug-in
    // took in bigger blocks by itself while the counters were running.
    EXPECT_GT(eq.maxBlockSize, 128);
}

}  // namespace
