// Fuzz target: text entry (effString2Parameter) for any parameter index and
// any text, in the C locale and in a decimal-comma locale. A refused text
// changes nothing; an accepted one leaves a normalised value whose value text
// fits the host's buffer; audio stays clean.
#include <clocale>

#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fz::Bytes in(data, size);
    static bool comma = false;
    static const bool haveComma = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    const bool wantComma = haveComma && (in.u8() & 1) != 0;
    if (wantComma != comma) {
        std::setlocale(LC_NUMERIC, wantComma ? "de_DE.UTF-8" : "C");
        comma = wantComma;
    }

    fz::Effect fx;
    fx.start();
    const int n = fx.numParams();
    const int index = static_cast<int>(in.u8() % (n + 4)) - 2;
    // The text up to the first zero byte, in a buffer of exactly its size.
    const size_t length = strnlen(reinterpret_cast<const char*>(data + (size - in.left())), in.left());
    std::vector<char> text(length + 1, '\0');
    std::memcpy(text.data(), in.take(length), length);

    const std::vector<uint8_t> before = fx.chunk();
    const VstIntPtr r = fx.dispatch(effString2Parameter, index, 0, text.data());
    FUZZ_CHECK(r == 0 || r == 1);
    if (index < 0 || index >= n) FUZZ_CHECK(r == 0);
    if (r == 0) FUZZ_CHECK(fx.chunk() == before);
    fx.checkParameters();

    if (index >= 0 && index < n) {
        std::vector<char> display(32, 'x');
        fx.dispatch(effGetParamDisplay, index, 0, display.data());
        FUZZ_CHECK(std::memchr(display.data(), 0, display.size()) != nullptr);
        // The value text of the new value is itself accepted where it is a number.
        std::vector<char> again(display.begin(), display.end());
        fx.dispatch(effString2Parameter, index, 0, again.data());
        fx.checkParameters();
    }
    FUZZ_CHECK(fx.processNoise(32));
    return 0;
}
