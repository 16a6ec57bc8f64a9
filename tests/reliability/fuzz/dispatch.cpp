// Fuzz target: a sequence of host calls: dispatcher opcodes with any index,
// value and opt and a ptr that is null or exactly the memory its contract
// asks for, setParameter and getParameter, and blocks of any length in place
// or in separate buffers, with now and then a NaN or an infinity in the input.
// Unknown opcodes answer 0 and change nothing; host memory stays intact; every
// cell holds a normalised value; at a sane rate every block without a bad
// sample, the one right after a bad block included, is clean.
#include <algorithm>

#include "contract.h"
#include "fuzz.h"

namespace {

// The opcodes worth most of the fuzzer's time, then anything at all.
constexpr VstInt32 kOpcodes[] = {effSetProgram, effGetProgram, effGetProgramName, effGetParamLabel, effGetParamDisplay,
                                 effGetParamName, effSetSampleRate, effSetBlockSize, effMainsChanged, effGetChunk,
                                 effSetChunk, effProcessEvents, effCanBeAutomated, effString2Parameter,
                                 effGetProgramNameIndexed, effGetInputProperties, effGetOutputProperties,
                                 effGetEffectName, effGetVendorString, effGetProductString, effVendorSpecific, effCanDo,
                                 effGetParameterProperties, effSetProcessPrecision, effEditGetRect, effIdentify,
                                 effSetBlockSizeAndSampleRate, effSetBypass, effGetSpeakerArrangement, effStartProcess,
                                 effStopProcess};

bool saneRate(float opt) { return !(opt > 0.0f) || (opt >= 8000.0f && opt <= 400000.0f); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fz::Bytes in(data, size);
    fz::Effect fx;
    const int n = fx.numParams();
    bool sane = true;     // the working rate is one a host may use

    for (int step = 0; step < 48 && !in.empty(); ++step) {
        const uint8_t what = in.u8();
        if (what < 160) {
            const VstInt32 op = what < 150 ? kOpcodes[what % std::size(kOpcodes)] : static_cast<VstInt32>(in.u32()) % 2200 - 100;
            if (op == effClose) continue;
            const std::vector<uint8_t> before = fx.chunk();
            rel::Call c;
            rel::randomCall(c, in, op, n, before);
            void* ptr = c.ptr();
            if (c.outputSlot && ptr != nullptr) std::memset(ptr, 0, c.buffer.size());
            const VstIntPtr r = fx.dispatch(op, c.index, c.value, ptr, c.opt);
            if (!c.hostMemoryIntact())
                std::fprintf(stderr, "opcode %d index %d value %lld opt %g ptr %s, %zu bytes\n", op, c.index,
                             static_cast<long long>(c.value), static_cast<double>(c.opt), c.nullPtr ? "null" : "set",
                             c.buffer.size());
            FUZZ_CHECK(c.hostMemoryIntact());
            if (!rel::answeredOpcode(op)) FUZZ_CHECK(r == 0);
            if (!rel::changesState(op)) FUZZ_CHECK(fx.chunk() == before);
            if (op == effSetSampleRate) sane = saneRate(c.opt);
            if (op == effGetChunk && ptr != nullptr) {
                const uint8_t* bytes;
                std::memcpy(&bytes, ptr, sizeof bytes);
                FUZZ_CHECK(r > 0 && bytes != nullptr);
                FUZZ_CHECK(std::vector<uint8_t>(bytes, bytes + r) == fx.chunk());
            }
            fx.checkParameters();
        } else if (what < 200) {
            const int index = static_cast<int>(in.u8() % (n + 4)) - 2;
            fx.set(index, in.f32());
            fx.checkParameters();
            const float v = fx.get(index);
            FUZZ_CHECK(v >= 0.0f && v <= 1.0f);
        } else {
            // One block; the input may start with a NaN or an infinity.
            const int frames = 1 + in.u16() % 1024;
            const bool inPlace = what & 1;
            const uint8_t bad = in.u8();
            std::vector<float> a(static_cast<size_t>(frames)), b(static_cast<size_t>(frames));
            std::vector<float> oa(static_cast<size_t>(frames)), ob(static_cast<size_t>(frames));
            uint32_t seed = what;
            for (int k = 0; k < frames; ++k) {
                seed = seed * 1664525u + 1013904223u;
                a[static_cast<size_t>(k)] = static_cast<float>(static_cast<int32_t>(seed)) * (1.0f / 2147483648.0f);
                b[static_cast<size_t>(k)] = -a[static_cast<size_t>(k)];
            }
            const bool badBlock = bad < 16;
            if (badBlock) a[0] = bad & 1 ? NAN : INFINITY, b[0] = bad & 2 ? -INFINITY : NAN;
            float* ins[2] = {a.data(), b.data()};
            float* outs[2] = {inPlace ? a.data() : oa.data(), inPlace ? b.data() : ob.data()};
            fx->processReplacing(fx.get(), ins, outs, frames);
            if (sane && !badBlock)
                for (int c = 0; c < 2; ++c)
                    for (int k = 0; k < frames; ++k) {
                        const float v = outs[c][k];
                        FUZZ_CHECK(std::isfinite(v) && std::fpclassify(v) != FP_SUBNORMAL && std::fabs(v) <= 1000.0f);
                    }
        }
    }
    return 0;
}
