// Flush-to-zero around a block, on the processor this is built for: inside
// Plugin::internalProcess a subnormal result reads back as zero, and the
// caller's floating-point control register comes back unchanged on every exit,
// whatever it held. x86-64 (MXCSR FTZ|DAZ = 0x8040) and 32-bit ARM (FPSCR FZ,
// bit 24). A plain program, so that it runs under qemu-arm and Wine too.
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

#include "zel/zel.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
namespace {
constexpr uint32_t kFlushBits = 0x8040u;
uint32_t readControl() { return _mm_getcsr(); }
void writeControl(uint32_t v) { _mm_setcsr(v); }
}  // namespace
#elif defined(__arm__)
namespace {
constexpr uint32_t kFlushBits = 1u << 24;
uint32_t readControl() {
    uint32_t v;
    __asm__ __volatile__("vmrs %0, fpscr" : "=r"(v) : : "memory");
    return v;
}
void writeControl(uint32_t v) { __asm__ __volatile__("vmsr fpscr, %0" : : "r"(v) : "memory"); }
}  // namespace
#else
#error "flush-to-zero is checked on x86-64 and 32-bit ARM"
#endif

namespace {

volatile float tiny = 1.0e-20f;        // tiny * tiny = 1e-40: subnormal unless flushed
volatile float subnormalIn = 1.0e-40f;  // a subnormal operand
volatile float one = 1.0f;

class ProbePlugin : public zel::Plugin {
  public:
    ProbePlugin() {
        numInputs = 0;
        numOutputs = 1;
    }
    void process(zel::ProcessContext& context) override {
        control = readControl();
        rounding = std::fegetround();
        product = tiny * tiny;
        operand = subnormalIn * one;
        context.outputs[0][0] = product;
        if (throwInside) throw std::runtime_error("process failed");
    }
    uint32_t control = 0;
    int rounding = 0;
    float product = -1.0f;
    float operand = -1.0f;
    bool throwInside = false;
};

int failures = 0;
int passes = 0;

void check(bool ok, const char* what, uint32_t got = 0, uint32_t want = 0) {
    if (ok) {
        ++passes;
        return;
    }
    ++failures;
    std::printf("FAIL: %s (0x%08x, expected 0x%08x)\n", what, got, want);
}

struct Case {
    const char* name;
    bool flushBefore;  // the caller already runs with flush-to-zero
    int rounding;      // the caller's rounding mode, kept inside the block
    bool throwInside;
};

void runCase(const Case& c) {
    std::printf("case: %s\n", c.name);
    const uint32_t original = readControl();
    writeControl(c.flushBefore ? (original | kFlushBits) : (original & ~kFlushBits));
    std::fesetround(c.rounding);
    const uint32_t before = readControl();

    ProbePlugin plugin;
    float out = -1.0f;
    float* outputs[1] = {&out};
    bool threw = false;
    try {
        plugin.throwInside = c.throwInside;
        plugin.internalProcess(nullptr, outputs, 1);
    } catch (const std::runtime_error&) {
        threw = true;
    }
    const uint32_t after = readControl();
    writeControl(original);

    check(threw == c.throwInside, "exception passes through");
    check((plugin.control & kFlushBits) == kFlushBits, "flush-to-zero on inside the block", plugin.control, kFlushBits);
    check((plugin.control & ~kFlushBits) == (before & ~kFlushBits), "other control bits kept inside", plugin.control,
          before);
    check(plugin.rounding == c.rounding, "rounding mode kept inside");
    check(plugin.product == 0.0f && out == 0.0f, "subnormal result reads back as zero");
    check(plugin.operand == 0.0f, "subnormal operand read as zero");
    check(after == before, "control register restored", after, before);
}

}  // namespace

int main() {
    // Without flush-to-zero the same product is a real subnormal on this
    // processor (or emulator): otherwise the checks below would prove nothing.
    const uint32_t original = readControl();
    writeControl(original & ~kFlushBits);
    const float plain = tiny * tiny;
    writeControl(original);
    check(std::fpclassify(plain) == FP_SUBNORMAL, "subnormal without flush-to-zero");

    const Case cases[] = {
        {"caller without flush-to-zero", false, FE_TONEAREST, false},
        {"caller already flushing", true, FE_TONEAREST, false},
        {"caller rounding toward zero", false, FE_TOWARDZERO, false},
        {"exception leaving process", false, FE_UPWARD, true},
    };
    for (const Case& c : cases) runCase(c);

    std::printf("ftz: %d passed, %d failed\n", passes, failures);
    return failures == 0 ? 0 : 1;
}
