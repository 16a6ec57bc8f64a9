// Costs of the equaliser's audio path and its control paths. Figures are per
// stereo frame ("ns/frame") for process(), per call otherwise.
//
//   dsp_bench --benchmark_filter='process/full/48000/512'
//
// process/<setting>/<rate>/<block>:
//   defaults  all parameters at their defaults (tilt only)
//   oneband   L/M 800 at +3, the rest at defaults
//   full      all 14 bands at non-zero steps, Mid/Side, Link off, both cut filters
//   gliding   full, with every band and both side gains moving every block
//   fading    full, with the output gain written every block (48000 Hz only)
//   turning   full, with L/M 800 set to another step every block: one band
//             glides (48000 Hz only)
// bands/<n>: full, with only the first n bands of each side on, 48000 Hz, 512 frames.
// kernel/<family>: one band, full and gliding at 48000 Hz, 512 frames, through one kernel family.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "../src/VeltMasteringEQ.cpp"
#include "full_setting.h"

namespace {

// A gliding value: fractional, different on every call.
float nextValue(float& v) {
    v += 0.37f;
    if (v > 8.0f) v -= 16.0f;
    return v;
}

void designBandTable(benchmark::State& state) {
    float v = -8.0f;
    int band = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(designBand(44100.0, 0, band & 1, band % 7, nextValue(v)));
        ++band;
    }
}
BENCHMARK(designBandTable);

void designBandRunTime(benchmark::State& state) {
    float v = -8.0f;
    int band = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(designBand(44100.5, -1, band & 1, band % 7, nextValue(v)));
        ++band;
    }
}
BENCHMARK(designBandRunTime);

// One section over 4096 samples; per sample.
void sectionStep(benchmark::State& state) {
    Biquad s;
    s.coef = designBand(44100.0, 0, 0, 3, 5.0f);
    std::vector<double> x(4096);
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<double>(i % 97) / 97.0 - 0.5;
    for (auto _ : state) {
        for (double& v : x) v = s.step(v);
        benchmark::DoNotOptimize(x.data());
        benchmark::ClobberMemory();
        if (!std::isfinite(s.s1)) s.clear();
    }
    state.counters["ns/sample"] =
        benchmark::Counter(static_cast<double>(x.size()), benchmark::Counter::kIsIterationInvariantRate |
                                                              benchmark::Counter::kInvert);
}
BENCHMARK(sectionStep);

enum Setting { kDefaults, kOneBand, kFull, kGliding, kFading, kTurning };

void applyFull(VeltMasteringEQ& eq) {
    applyFullSetting([&](int index, float plain) { eq.set(index, plain); });
    eq.set(10, 2.0f);
    eq.set(20, -1.0f);
}

// Every band and both gains get a new target: the glides never settle.
void moveAll(VeltMasteringEQ& eq, int& phase) {
    ++phase;
    for (int j = 0; j < 7; ++j) {
        eq.set(1 + j, static_cast<float>((phase + j) % 2 ? 6 : -6));
        eq.set(11 + j, static_cast<float>((phase + j) % 2 ? -5 : 7));
    }
    eq.set(10, phase % 2 ? 4.0f : -4.0f);
    eq.set(20, phase % 2 ? -3.0f : 3.0f);
}

// bands: with the full setting, how many bands stay on each side (7: all).
void runProcess(benchmark::State& state, Setting setting, double rate, int n, Kernel kernel = Kernel::Auto,
                int bands = 7) {
    forcedKernel = kernel;
    VeltMasteringEQ eq;
    if (setting == kOneBand) eq.set(4, 3.0f);
    if (setting != kDefaults && setting != kOneBand) applyFull(eq);
    for (int j = bands; j < 7; ++j) {
        eq.set(1 + j, 0.0f);
        eq.set(11 + j, 0.0f);
    }
    eq.prepare(rate, n);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    std::vector<float> l(static_cast<size_t>(n)), r(static_cast<size_t>(n));
    for (float& x : l) x = dist(rng);
    for (float& x : r) x = dist(rng);
    std::vector<float> oL(static_cast<size_t>(n)), oR(static_cast<size_t>(n));
    float* ins[2] = {l.data(), r.data()};
    float* outs[2] = {oL.data(), oR.data()};
    zel::ProcessContext c;
    c.inputs = ins;
    c.outputs = outs;
    c.numInputs = 2;
    c.numOutputs = 2;
    c.numSamples = n;
    c.sampleRate = rate;
    // Settle the filters and glides (steady settings) before timing.
    for (int i = 0; i < 64; ++i) eq.process(c);
    int phase = 0;
    for (auto _ : state) {
        if (setting == kGliding) moveAll(eq, phase);
        if (setting == kFading) eq.set(0, -0.01f * static_cast<float>(++phase % 1000));
        if (setting == kTurning) eq.set(4, ++phase % 2 ? 6.0f : -6.0f);
        eq.process(c);
        benchmark::DoNotOptimize(oL.data());
        benchmark::DoNotOptimize(oR.data());
        benchmark::ClobberMemory();
    }
    forcedKernel = Kernel::Auto;
    state.counters["ns/frame"] = benchmark::Counter(
        static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

const char* kernelLabel(Kernel k) {
    switch (k) {
        case Kernel::Exact: return "exact";
        case Kernel::Base4: return "base4";
        case Kernel::Base8: return "base8";
        case Kernel::Avx2: return "avx2";
        case Kernel::Avx512: return "avx512";
        default: return "auto";
    }
}

// The state chunk: save, and load of the saved bytes.
void chunkSave(benchmark::State& state) {
    VeltMasteringEQ eq;
    applyFull(eq);
    for (auto _ : state) benchmark::DoNotOptimize(eq.internalSaveState().data());
}
BENCHMARK(chunkSave);

void chunkLoad(benchmark::State& state) {
    VeltMasteringEQ eq;
    applyFull(eq);
    const std::vector<uint8_t> bytes = eq.internalSaveState();
    for (auto _ : state) benchmark::DoNotOptimize(eq.internalLoadState(bytes.data(), bytes.size()));
}
BENCHMARK(chunkLoad);

// The JSON descriptor (request 1 of the descriptor channel).
void descriptorText(benchmark::State& state) {
    VeltMasteringEQ eq;
    const char* text = nullptr;
    for (auto _ : state) {
        benchmark::DoNotOptimize(eq.internalSdkTool(1, &text));
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(descriptorText);

// Registers process/<setting>/<rate>/<block>, the 44101 Hz run-time design
// cases and kernel/<family>.
const bool registered = [] {
    const char* names[] = {"defaults", "oneband", "full", "gliding", "fading", "turning"};
    for (int s = kDefaults; s <= kGliding; ++s)
        for (const double rate : {44100.0, 48000.0, 96000.0})
            for (const int n : {32, 64, 512, 4096}) {
                const std::string name = std::string("process/") + names[s] + "/" + std::to_string(static_cast<int>(rate)) +
                                         "/" + std::to_string(n);
                benchmark::RegisterBenchmark(name.c_str(), [s, rate, n](benchmark::State& st) {
                    runProcess(st, static_cast<Setting>(s), rate, n);
                });
            }
    for (const int s : {kFading, kTurning})
        for (const int n : {32, 64, 512, 4096}) {
            const std::string name = std::string("process/") + names[s] + "/48000/" + std::to_string(n);
            benchmark::RegisterBenchmark(name.c_str(), [s, n](benchmark::State& st) {
                runProcess(st, static_cast<Setting>(s), 48000.0, n);
            });
        }
    for (const int s : {kFull, kGliding})
        for (const int n : {32, 512}) {
            const std::string name = std::string("process/") + names[s] + "/44101/" + std::to_string(n);
            benchmark::RegisterBenchmark(name.c_str(), [s, n](benchmark::State& st) {
                runProcess(st, static_cast<Setting>(s), 44101.0, n);
            });
        }
    for (int bands = 1; bands <= 7; ++bands) {
        const std::string name = "bands/" + std::to_string(bands) + "/48000/512";
        benchmark::RegisterBenchmark(name.c_str(), [bands](benchmark::State& st) {
            runProcess(st, kFull, 48000.0, 512, Kernel::Auto, bands);
        });
    }
    for (const Kernel k : {Kernel::Exact, Kernel::Base4, Kernel::Base8, Kernel::Avx2, Kernel::Avx512}) {
        if (!kernelAvailable(k)) continue;
        for (const int s : {kOneBand, kFull, kGliding}) {
            const std::string name = std::string("kernel/") + kernelLabel(k) + "/" + names[s] + "/48000/512";
            benchmark::RegisterBenchmark(name.c_str(), [k, s](benchmark::State& st) {
                runProcess(st, static_cast<Setting>(s), 48000.0, 512, k);
            });
        }
    }
    return true;
}();

}  // namespace
