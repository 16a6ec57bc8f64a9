// Fuzz target: the state chunk loader (effSetChunk) with any bytes.
// Whatever it accepts leaves every parameter a normalised value; saving then
// loading the result is a fixed point; refused input changes nothing; audio
// stays clean.
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<uint8_t> defaults = [] {
        fz::Effect fx;
        return fx.chunk();
    }();
    fz::Effect fx;
    fx.start();
    // The host's copy of the data, exactly `size` bytes.
    std::vector<uint8_t> bytes(data, data + size);
    const VstIntPtr accepted = fx.dispatch(effSetChunk, 0, static_cast<VstIntPtr>(size), size ? bytes.data() : nullptr);
    FUZZ_CHECK(accepted == 0 || accepted == 1);
    fx.checkParameters();
    FUZZ_CHECK(std::vector<uint8_t>(data, data + size) == bytes);  // the host's data is read only

    const std::vector<uint8_t> saved = fx.chunk();
    const bool headerOk = size >= 12 && std::memcmp(data, "ZELP", 4) == 0;
    if (!headerOk) {
        FUZZ_CHECK(accepted == 0);
        FUZZ_CHECK(saved == defaults);
    }
    FUZZ_CHECK(saved.size() == defaults.size());

    // What was saved loads back to itself, bit for bit.
    std::vector<float> values(static_cast<size_t>(fx.numParams()));
    for (int i = 0; i < fx.numParams(); ++i) values[static_cast<size_t>(i)] = fx.get(i);
    FUZZ_CHECK(fx.load(saved));
    for (int i = 0; i < fx.numParams(); ++i) {
        const float v = fx.get(i);
        FUZZ_CHECK(std::memcmp(&v, &values[static_cast<size_t>(i)], sizeof v) == 0);
    }
    FUZZ_CHECK(fx.chunk() == saved);

    FUZZ_CHECK(fx.processNoise(64));
    return 0;
}
