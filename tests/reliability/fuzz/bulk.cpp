// Fuzz target: the descriptor channel's bulk set (request 2) with any count and
// any plain values, read back with the bulk get (request 3) and the JSON
// descriptor (request 1). A wrong count changes nothing; the values read back
// are finite and, set again, read back the same; audio stays clean.
#include "fuzz.h"

namespace {
constexpr VstInt32 kSelector = vstFourCC("ZEls");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fz::Bytes in(data, size);
    fz::Effect fx;
    fx.start();
    const int n = fx.numParams();

    // The request as a truthful host builds it: a count, then that many floats.
    const uint8_t mode = in.u8();
    const int32_t count = mode % 4 != 3 ? n : static_cast<int32_t>(in.u32());
    const size_t floats = count >= 0 && count <= 4096 ? static_cast<size_t>(count) : 0;
    std::vector<uint8_t> request(sizeof count + sizeof(float) * floats);
    std::memcpy(request.data(), &count, sizeof count);
    for (size_t i = 0; i < floats; ++i) {
        const float v = in.f32();
        std::memcpy(request.data() + sizeof count + sizeof v * i, &v, sizeof v);
    }
    const std::vector<uint8_t> original = request;

    const std::vector<uint8_t> before = fx.chunk();
    const VstIntPtr r = fx.dispatch(effVendorSpecific, kSelector, 2, request.data());
    FUZZ_CHECK(request == original);
    if (count != n) {
        FUZZ_CHECK(r == 0);
        FUZZ_CHECK(fx.chunk() == before);
    } else {
        FUZZ_CHECK(r == n);
    }
    fx.checkParameters();

    std::vector<float> plain(static_cast<size_t>(n));
    FUZZ_CHECK(fx.dispatch(effVendorSpecific, kSelector, 3, plain.data()) == n);
    for (int i = 0; i < n; ++i) {
        FUZZ_CHECK(std::isfinite(plain[static_cast<size_t>(i)]));
    }
    // Setting the plain values read back keeps them: whole-number kinds exactly,
    // floats up to the rounding of one conversion each way.
    std::vector<uint8_t> again(sizeof(int32_t) + sizeof(float) * static_cast<size_t>(n));
    std::memcpy(again.data(), &n, sizeof n);
    std::memcpy(again.data() + sizeof n, plain.data(), sizeof(float) * static_cast<size_t>(n));
    FUZZ_CHECK(fx.dispatch(effVendorSpecific, kSelector, 2, again.data()) == n);
    std::vector<float> plainAgain(static_cast<size_t>(n));
    FUZZ_CHECK(fx.dispatch(effVendorSpecific, kSelector, 3, plainAgain.data()) == n);
    for (size_t i = 0; i < plain.size(); ++i) FUZZ_CHECK(std::fabs(plainAgain[i] - plain[i]) <= 1e-5f * (1.0f + std::fabs(plain[i])));

    const char* text = nullptr;
    const VstIntPtr length = fx.dispatch(effVendorSpecific, kSelector, 1, &text);
    FUZZ_CHECK(length > 0 && text != nullptr && std::strlen(text) == static_cast<size_t>(length));
    FUZZ_CHECK(text[0] == '{' && text[length - 1] == '}');

    FUZZ_CHECK(fx.processNoise(48));
    return 0;
}
