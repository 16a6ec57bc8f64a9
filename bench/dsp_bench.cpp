// Filter design and audio path costs: designBand on the table path (44100 Hz)
// and the run-time path (44100.5 Hz), the section step, and a whole block.
#include <benchmark/benchmark.h>

#include <vector>

#include "../src/VeltMasteringEQ.cpp"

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
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(x.size()));
}
BENCHMARK(sectionStep);

// A stereo block through process(): all 14 bands active, both cut filters;
// argument 0 holds the bands still, 1 keeps them gliding (coefficient refresh).
void processBlock(benchmark::State& state) {
    VeltMasteringEQ eq;
    const bool gliding = state.range(0) != 0;
    for (int j = 0; j < 7; ++j) {
        eq.set(1 + j, static_cast<float>(j % 2 ? 3 : -2));
        eq.set(11 + j, static_cast<float>(j % 2 ? -4 : 5));
    }
    eq.set(21, 0.0f);
    eq.set(23, 3.0f);
    eq.prepare(44100.0, 512);
    const int n = 512;
    std::vector<float> l(n), r(n);
    for (int i = 0; i < n; ++i) {
        l[i] = static_cast<float>(i % 61) / 61.0f - 0.5f;
        r[i] = static_cast<float>(i % 53) / 53.0f - 0.5f;
    }
    float* ins[2] = {l.data(), r.data()};
    std::vector<float> oL(n), oR(n);
    float* outs[2] = {oL.data(), oR.data()};
    zel::ProcessContext c;
    c.inputs = ins;
    c.outputs = outs;
    c.numInputs = 2;
    c.numOutputs = 2;
    c.numSamples = n;
    c.sampleRate = 44100.0;
    int flip = 0;
    for (auto _ : state) {
        if (gliding) eq.set(1, (++flip & 1) ? 8.0f : -8.0f);
        eq.process(c);
        benchmark::DoNotOptimize(oL.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(processBlock)->Arg(0)->Arg(1);

}  // namespace
