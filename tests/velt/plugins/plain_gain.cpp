// A minimal VST 2.4 plug-in written straight on the record, without the zel
// framework and without a descriptor channel: one parameter "Gain" (normalised
// 0..1 = gain 0..2), stereo in and out, one program, no chunks. Built with
// CRASH_IN_PROCESS it crashes (SIGSEGV) in its first block, with
// HANG_IN_PROCESS it never returns from it; with LATIN1_NAME
// its name is not valid UTF-8; with NO_PROGRAMS it reports no programs; with
// ONE_INPUT it feeds one input to both outputs, the right at half the gain;
// with NO_INPUTS it has no inputs and outputs silence; with NAN_OUT its left
// output is NaN; with MAIN_ONLY its entry point is exported as `main` only,
// as older Linux plug-ins do; with CHATTY it sets the global locale to
// de_DE.UTF-8 (a decimal comma) when loaded and prints to standard output when
// loaded and in its first block, as some plug-ins do; with SLOW_CLOSE it takes
// 1 ms a block and 4 s to close; with UNRULY it meddles with the process as
// VELT_TEST_UNRULY says (see unruly()).
#include <clocale>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "zel/vst2.h"

namespace {

#ifdef LATIN1_NAME
constexpr const char* kName = "Pl\xe4in Gain";  // not UTF-8
#else
constexpr const char* kName = "Plain Gain";
#endif

struct PlainGain {
    AEffect effect{};
    float gain = 0.5f;
    char programName[kVstMaxProgNameLen + 1] = "Init";
    long framesOn = 0;  // since switched on
};

PlainGain* self(AEffect* e) { return static_cast<PlainGain*>(e->object); }

#ifdef UNRULY
// VELT_TEST_UNRULY=WHAT@WHEN, WHEN one of load, first (block), late (the
// block that ends past 16384 frames since switched on, beyond a host's 8192
// frames of settling), set (a parameter) and close: WHAT "exit" calls
// exit(0), "chdir" moves the working folder to VELT_TEST_UNRULY_DIR,
// "signals" takes SIGTERM for a handler that ignores it and SIGSEGV for a
// crash reporter of its own, and blocks SIGINT.
void unruly(const char* when) {
    const char* request = std::getenv("VELT_TEST_UNRULY");
    const char* at = request != nullptr ? std::strchr(request, '@') : nullptr;
    if (at == nullptr || std::strcmp(at + 1, when) != 0) return;
    const std::string what(request, at);
    if (what == "exit") std::exit(0);
    if (what == "chdir") {
        const char* dir = std::getenv("VELT_TEST_UNRULY_DIR");
        if (dir == nullptr || ::chdir(dir) != 0) std::abort();
    }
    if (what == "signals") {
        std::signal(SIGTERM, [](int) {});
        std::signal(SIGSEGV, [](int) { ::_exit(3); });
        sigset_t interrupt;
        sigemptyset(&interrupt);
        sigaddset(&interrupt, SIGINT);
        ::sigprocmask(SIG_BLOCK, &interrupt, nullptr);
    }
}
#else
void unruly(const char*) {}
#endif

void copy(void* ptr, const char* text, size_t max) {
    if (ptr) {
        std::strncpy(static_cast<char*>(ptr), text, max);
        static_cast<char*>(ptr)[max] = '\0';
    }
}

VstIntPtr dispatcher(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float) {
    PlainGain* p = self(e);
    switch (opcode) {
        case effClose:
            unruly("close");
#ifdef SLOW_CLOSE
            ::usleep(4000000);
#endif
            delete p;
            return 0;
        case effGetParamName:
            if (index == 0) copy(ptr, "Gain", kVstMaxParamStrLen);
            return 0;
        case effGetParamLabel:
            if (index == 0) copy(ptr, "x", kVstMaxParamStrLen);
            return 0;
        case effGetParamDisplay:
            if (index == 0 && ptr) std::snprintf(static_cast<char*>(ptr), kVstMaxParamStrLen + 1, "%.2f", p->gain * 2);
            return 0;
        case effGetProgramName:
            copy(ptr, p->programName, kVstMaxProgNameLen);
            return 0;
        case effSetProgramName:
            if (ptr) copy(p->programName, static_cast<const char*>(ptr), kVstMaxProgNameLen);
            return 0;
        case effGetEffectName:
            copy(ptr, kName, kVstMaxEffectNameLen);
            return 1;
        case effGetVendorString:
            copy(ptr, "Test Vendor", kVstMaxVendorStrLen - 1);
            return 1;
        case effGetProductString:
            copy(ptr, "Plain Gain", kVstMaxProductStrLen - 1);
            return 1;
        case effGetVstVersion:
            return kVstVersion;
        case effMainsChanged:
            if (value != 0) p->framesOn = 0;
            return 0;
        default:
            return 0;
    }
}

void setParameter(AEffect* e, VstInt32 index, float v) {
    unruly("set");
    if (index == 0) self(e)->gain = v < 0 ? 0 : v > 1 ? 1 : v;
}

float getParameter(AEffect* e, VstInt32 index) { return index == 0 ? self(e)->gain : 0.0f; }

#ifdef ONE_INPUT
constexpr int kInputs = 1;
#elif defined(NO_INPUTS)
constexpr int kInputs = 0;
#else
constexpr int kInputs = 2;
#endif

// Output sample i of channel c.
float sample(AEffect* e, float** in, int c, VstInt32 i) {
#ifdef NAN_OUT
    if (c == 0) return std::nanf("");
#endif
    const float g = self(e)->gain * 2.0f;
    if (kInputs == 0) return 0.0f;
    return kInputs == 1 ? in[0][i] * (c == 0 ? g : 0.5f * g) : in[c][i] * g;
}

void processReplacing(AEffect* e, float** in, float** out, VstInt32 n) {
#ifdef SLOW_CLOSE
    ::usleep(1000);
#endif
#ifdef CHATTY
    static bool first = true;
    if (first) std::printf("plain gain: first block, %g\n", 0.5);
    first = false;
#endif
#ifdef UNRULY
    static bool first = true;
    if (first) unruly("first");
    first = false;
    PlainGain* p = self(e);
    if (p->framesOn <= 16384 && p->framesOn + n > 16384) unruly("late");
    p->framesOn += n;
#endif
#ifdef CRASH_IN_PROCESS
    ::raise(SIGSEGV);
#endif
#ifdef HANG_IN_PROCESS
    for (;;) ::pause();
#endif
    for (int c = 0; c < 2; ++c)
        for (VstInt32 i = 0; i < n; ++i) out[c][i] = sample(e, in, c, i);
}

void processAccumulating(AEffect* e, float** in, float** out, VstInt32 n) {
    for (int c = 0; c < 2; ++c)
        for (VstInt32 i = 0; i < n; ++i) out[c][i] += sample(e, in, c, i);
}

}  // namespace

#ifdef MAIN_ONLY
// The symbol "main" under another C++ name: ::main itself must return int.
extern "C" __attribute__((visibility("default"))) AEffect* mainEntry(audioMasterCallback host) __asm__("main");
#define VELT_TEST_ENTRY mainEntry
#else
#define VELT_TEST_ENTRY VSTPluginMain
#endif
extern "C" __attribute__((visibility("default"))) AEffect* VELT_TEST_ENTRY(audioMasterCallback host) {
    if (!host || host(nullptr, audioMasterVersion, 0, 0, nullptr, 0) == 0) return nullptr;
#ifdef CHATTY
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    std::printf("plain gain: loaded, %g\n", 0.5);
    std::fflush(stdout);
#endif
    unruly("load");
    auto* p = new PlainGain;
    AEffect& e = p->effect;
    e.magic = kEffectMagic;
    e.dispatcher = dispatcher;
    e.process = processAccumulating;
    e.setParameter = setParameter;
    e.getParameter = getParameter;
#ifdef NO_PROGRAMS
    e.numPrograms = 0;
#else
    e.numPrograms = 1;
#endif
    e.numParams = 1;
    e.numInputs = kInputs;
    e.numOutputs = 2;
    e.flags = effFlagsCanReplacing;
    e.ioRatio = 1.0f;
    e.object = p;
    e.uniqueID = vstFourCC("PlGn");
    e.version = 1;
    e.processReplacing = processReplacing;
    return &e;
}
