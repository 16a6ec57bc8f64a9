// A small VST 2.4 host built for every target the plug-in ships on. It loads the
// plug-in library through its exported entry point, as a host does, and checks
// it from outside, or renders a fixed programme for comparison across builds.
//
//   zel-cross-probe host    PLUGIN                 host-level checks
//   zel-cross-probe render  PLUGIN RATE OUT        writes the programme's render
//   zel-cross-probe compare PLUGIN RATE REFERENCE  renders and compares with a file
//
// Uses only the ABI header, so it builds wherever the plug-in does.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zel/vst2.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

// ---------------------------------------------------------------- loading

typedef AEffect*(ZEL_VSTCALL* EntryProc)(audioMasterCallback);

// Owns one loaded plug-in module from construction to destruction. A failed load throws nothing:
// the reason goes to stderr, handle_ stays null, and loaded() and entry() report it. Function
// pointers from entry() are valid only while this object lives, so it has to outlast every plug-in
// instance.
class Library {
  public:
    explicit Library(const char* path) {
#if defined(_WIN32)
        handle_ = LoadLibraryA(path);
        if (handle_ == nullptr) std::fprintf(stderr, "LoadLibrary(%s) failed: error %lu\n", path, GetLastError());
#else
        // RTLD_NOW resolves the library's undefined symbols here, so a missing dependency fails
        // the load instead of a later call. RTLD_LOCAL keeps its symbols from serving libraries
        // loaded afterwards.
        handle_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) std::fprintf(stderr, "dlopen(%s) failed: %s\n", path, dlerror());
#endif
    }
    ~Library() {
#if defined(_WIN32)
        if (handle_ != nullptr) FreeLibrary(handle_);
#else
        if (handle_ != nullptr) dlclose(handle_);
#endif
    }
    // Copying is off because two owners would each release the same handle.
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    bool loaded() const { return handle_ != nullptr; }

    // Gives null both when the library did not load and when the name is not exported, so one null
    // test in main covers both cases.
    EntryProc entry(const char* name) const {
        if (handle_ == nullptr) return nullptr;
#if defined(_WIN32)
        // The step through void (*)() is there because GCC's function-cast warning accepts that
        // type as a match for any other; a direct cast from the returned type could warn.
        return reinterpret_cast<EntryProc>(reinterpret_cast<void (*)()>(GetProcAddress(handle_, name)));
#else
        return reinterpret_cast<EntryProc>(dlsym(handle_, name));
#endif
    }

  private:
#if defined(_WIN32)
    HMODULE handle_ = nullptr;
#else
    void* handle_ = nullptr;
#endif
};

// ---------------------------------------------------------------- the host side

struct HostState {
    VstIntPtr version = kVstVersion;  // answer to audioMasterVersion
    int versionQuestions = 0;
    int timeQuestions = 0;
    VstIntPtr lastTimeMask = 0;
    // Zero-initialised, and handed to the plug-in by address. As part of a global it stays valid
    // after the callback has returned.
    VstTimeInfo time{};
};
// The callback receives no pointer of the host's own, so its answers and counters sit in this
// global. Every instance shares it, so a test that counts questions must zero the counter first
// and read it before another instance runs.
HostState host;

// Answers two opcodes and gives 0 for the rest. The version comes from host.version and not from
// the constant, which lets hostChecks pose as a host that answers 0.
VstIntPtr ZEL_VSTCALL hostCallback(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr value, void*, float) {
    switch (opcode) {
        case audioMasterVersion:
            ++host.versionQuestions;
            return host.version;
        case audioMasterGetTime:
            ++host.timeQuestions;
            host.lastTimeMask = value;
            return reinterpret_cast<VstIntPtr>(&host.time);
        default:
            return 0;
    }
}

// main turns this into the exit status. check and checkText raise it, and so do paramIndex and
// setText directly, which is why a refused setting fails a run even where the caller drops the
// result.
int failures = 0;
int passes = 0;

void check(bool ok, const char* what) {
    if (ok) {
        ++passes;
    } else {
        ++failures;
        std::printf("FAIL: %s\n", what);
    }
}

void checkText(const std::string& got, const char* want, const char* what) {
    if (got == want) {
        ++passes;
    } else {
        ++failures;
        std::printf("FAIL: %s: got \"%s\", want \"%s\"\n", what, got.c_str(), want);
    }
}

// The defaults let a call name just the arguments its opcode uses; unused ones go out as zero or
// null.
VstIntPtr call(AEffect* e, VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
               float opt = 0.0f) {
    return e->dispatcher(e, opcode, index, value, ptr, opt);
}

// Clearing the buffer first makes an opcode that writes nothing come back as an empty string, not
// as stale stack bytes. The last byte is forced to zero so that building the string always stops
// inside the buffer.
std::string text(AEffect* e, VstInt32 opcode, VstInt32 index = 0) {
    char buf[256];
    std::memset(buf, 0, sizeof buf);
    call(e, opcode, index, 0, buf);
    buf[sizeof buf - 1] = 0;
    return buf;
}

// Looks a parameter up by its displayed name, asking the plug-in for each name in turn; the first
// match wins. A miss is printed and counted here, so callers need only test for -1.
int paramIndex(AEffect* e, const char* name) {
    for (int i = 0; i < e->numParams; ++i)
        if (text(e, effGetParamName, i) == name) return i;
    std::printf("FAIL: no parameter named \"%s\"\n", name);
    ++failures;
    return -1;
}

// Sets a parameter by the text a user would type; true when the plug-in took it.
bool setText(AEffect* e, const char* name, const char* value) {
    const int index = paramIndex(e, name);
    if (index < 0) return false;
    // The opcode takes its text through a non-const void*, so the plug-in gets a writable copy.
    // snprintf cuts the text at 63 characters and always terminates it.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s", value);
    if (call(e, effString2Parameter, index, 0, buf) == 1) return true;
    std::printf("FAIL: \"%s\" refused \"%s\"\n", name, value);
    ++failures;
    return false;
}

// ---------------------------------------------------------------- fixed programme

// Exact arithmetic only, so every build feeds bit-identical input.
struct Noise {
    uint32_t state;
    float next() {
        // Unsigned overflow wraps modulo 2^32 by definition, so the sequence depends on the seed
        // alone and not on the compiler or processor.
        state = state * 1664525u + 1013904223u;
        // Dropping the low 8 bits leaves 24, which a float's significand holds exactly, and the
        // scale is a power of two, so no step rounds. A shifted value of 0 gives -8388608 /
        // 16777216 = -0.5, and 8388608 gives 0.
        return static_cast<float>(static_cast<int32_t>(state >> 8) - (1 << 23)) * (1.0f / 16777216.0f);  // [-0.5, 0.5)
    }
};

// Announced to the plug-in as the block size. It must stay at least as large as the biggest entry
// in kBlockPattern, which is 1024.
constexpr int kMaxBlock = 1024;
// Cycled through for the whole render, 2968 frames per round. Parameter changes land on block
// starts, so altering any size moves them and the output no longer matches a reference file
// rendered earlier.
constexpr int kBlockPattern[] = {512, 37, 1, 256, 1024, 16, 100, 999, 20, 3};

// One render as it is kept in memory and on disk. left and right have equal length, since the file
// stores a single frame count; normalised holds one value per parameter in index order.
struct Render {
    uint32_t rate = 0;
    std::vector<float> left, right;
    std::vector<uint8_t> chunk;
    std::vector<float> normalised;
};

// Mid/Side, both cut filters ("70 + 15k"), Link off, band and gain settings,
// then changes that glide (bands, side gain), switch (Half) and ramp (Output)
// while audio runs. 1.5 s of noise, then 0.5 s of silence for the tails.
bool renderProgramme(EntryProc entry, uint32_t rate, Render& out) {
    AEffect* e = entry(hostCallback);
    if (e == nullptr) {
        std::printf("FAIL: VSTPluginMain returned null\n");
        return false;
    }
    // Gathered with &=, which does not short-circuit, so every setting is still tried and each
    // refusal gets its own line.
    bool ok = true;
    // The rate travels in the float argument and the block size in the integer value. Both are
    // sent before effMainsChanged switches processing on.
    call(e, effSetSampleRate, 0, 0, nullptr, static_cast<float>(rate));
    call(e, effSetBlockSize, 0, kMaxBlock);
    ok &= setText(e, "Mode", "Mid/Side");
    ok &= setText(e, "Filter", "70 + 15k");
    ok &= setText(e, "Link", "Off");
    ok &= setText(e, "L/M 130", "5");
    ok &= setText(e, "L/M 2k", "-3");
    ok &= setText(e, "L/M 12.5k", "4");
    ok &= setText(e, "R/S 50", "-2");
    ok &= setText(e, "R/S 5k", "6");
    ok &= setText(e, "R/S Gain", "2");
    ok &= setText(e, "Output", "-1.5");
    call(e, effMainsChanged, 0, 1);

    // Two seconds in total, with noise in the first three quarters. At 44100 that is 88200 frames,
    // of which 66150 carry noise; the rest stays at the zero the vectors start with.
    const size_t frames = static_cast<size_t>(rate) * 2;
    const size_t noiseEnd = static_cast<size_t>(rate) * 3 / 2;
    std::vector<float> inL(frames), inR(frames);
    Noise a{0x12345678u}, b{0x9abcdef0u};
    for (size_t i = 0; i < noiseEnd; ++i) {
        inL[i] = a.next();
        // Right is half of left plus noise of its own, so the channels are partly alike. Mid and
        // side signals are then both non-zero, and the settings of both sides leave a trace in the
        // output.
        inR[i] = 0.5f * inL[i] + b.next();
    }
    inL[rate / 10] = 0.9f;  // an impulse inside the noise
    out.rate = rate;
    out.left.assign(frames, 0.0f);
    out.right.assign(frames, 0.0f);

    struct Change {
        size_t at;
        const char* name;
        const char* value;
    };
    // Must stay sorted by position, because the cursor below only moves forward: an entry placed
    // after a later one would be applied too late.
    const Change changes[] = {
        {rate / 4, "L/M 130", "-8"},    {rate / 4, "R/S 5k", "-7"},   {rate / 3, "R/S Gain", "-6"},
        {rate / 2, "L/M Half", "On"},   {rate * 3 / 5, "Output", "3"}, {rate * 7 / 10, "L/M 800", "8"},
        {rate * 4 / 5, "Link", "On"},   {rate, "Mode", "Left/Right"}, {rate * 6 / 5, "R/S In", "Off"},
    };
    size_t nextChange = 0;
    size_t pos = 0;
    for (size_t block = 0; pos < frames; ++block) {
        // Applies each change that is due before the block is processed, so it takes effect at the
        // first block start at or after its position. At 44100 the changes for frame 11025 fall
        // inside the block that starts at 10850 with 999 frames, and so land at 11849. The loop
        // takes several changes due together.
        while (nextChange < sizeof changes / sizeof changes[0] && changes[nextChange].at <= pos) {
            ok &= setText(e, changes[nextChange].name, changes[nextChange].value);
            ++nextChange;
        }
        size_t n = static_cast<size_t>(kBlockPattern[block % (sizeof kBlockPattern / sizeof kBlockPattern[0])]);
        // Shortens the final block so that it ends on the last frame. At 44100 the last pattern
        // entry is 999 but only 182 frames are left.
        if (n > frames - pos) n = frames - pos;
        float* ins[2] = {inL.data() + pos, inR.data() + pos};
        float* outs[2] = {out.left.data() + pos, out.right.data() + pos};
        e->processReplacing(e, ins, outs, static_cast<VstInt32>(n));
        pos += n;
    }

    void* data = nullptr;
    // Taken after the last block, so the saved state includes every change made during the render.
    // The plug-in supplies the pointer, so the bytes are copied before the instance is closed.
    const VstIntPtr size = call(e, effGetChunk, 0, 0, &data);
    if (size > 0 && data != nullptr)
        out.chunk.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    out.normalised.clear();
    for (int i = 0; i < e->numParams; ++i) out.normalised.push_back(e->getParameter(e, i));
    // Processing is switched off before the close, and the record is not touched after effClose.
    call(e, effMainsChanged, 0, 0);
    call(e, effClose);
    return ok;
}

// File: "ZRND", rate, frames, chunk size, param count (u32 each, little-endian
// as on every target here), chunk bytes, normalised values, left, right.
bool writeRender(const char* path, const Render& r) {
    FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return false;
    const uint32_t head[5] = {0x444e525au, r.rate, static_cast<uint32_t>(r.left.size()),
                              static_cast<uint32_t>(r.chunk.size()), static_cast<uint32_t>(r.normalised.size())};
    bool ok = std::fwrite(head, sizeof head, 1, f) == 1;
    // An empty section is skipped, since fwrite with a size of zero returns 0 and would read as a
    // failure. The two channels have no such guard, so a render without frames is reported as not
    // written.
    ok &= r.chunk.empty() || std::fwrite(r.chunk.data(), r.chunk.size(), 1, f) == 1;
    ok &= r.normalised.empty() || std::fwrite(r.normalised.data(), sizeof(float) * r.normalised.size(), 1, f) == 1;
    ok &= std::fwrite(r.left.data(), sizeof(float) * r.left.size(), 1, f) == 1;
    ok &= std::fwrite(r.right.data(), sizeof(float) * r.right.size(), 1, f) == 1;
    // fclose stands first so that the file is closed whatever ok holds. Its result matters too:
    // buffered data may reach the disk only here, and a full disk can show up at this point.
    return std::fclose(f) == 0 && ok;
}

// Reads back what writeRender stored, and returns false on a short or foreign file. r may then be
// partly filled, so the caller must discard it.
bool readRender(const char* path, Render& r) {
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return false;
    uint32_t head[5];
    // The sizes are checked before any resize, so a damaged header cannot ask for a huge
    // allocation. The read comes first in the chain, because head has no values until it succeeds.
    bool ok = std::fread(head, sizeof head, 1, f) == 1 && head[0] == 0x444e525au && head[2] < (1u << 24) &&
              head[3] < (1u << 20) && head[4] < 4096;
    if (ok) {
        r.rate = head[1];
        r.left.resize(head[2]);
        r.right.resize(head[2]);
        r.chunk.resize(head[3]);
        r.normalised.resize(head[4]);
        ok &= r.chunk.empty() || std::fread(r.chunk.data(), r.chunk.size(), 1, f) == 1;
        ok &= r.normalised.empty() || std::fread(r.normalised.data(), sizeof(float) * r.normalised.size(), 1, f) == 1;
        ok &= std::fread(r.left.data(), sizeof(float) * r.left.size(), 1, f) == 1;
        ok &= std::fread(r.right.data(), sizeof(float) * r.right.size(), 1, f) == 1;
    }
    std::fclose(f);
    return ok;
}

// ---------------------------------------------------------------- commands

int hostChecks(EntryProc entry) {
    // A host that answers version 0 is refused before anything is made.
    host.version = 0;
    host.versionQuestions = 0;
    check(entry(hostCallback) == nullptr, "version 0 host refused");
    // One refused call must have produced exactly one version question, which also shows that the
    // refusal came from asking.
    check(host.versionQuestions == 1, "entry asks the host's version once");
    // Put back before the next call, or every later instance would be refused as well.
    host.version = kVstVersion;

    AEffect* e = entry(hostCallback);
    check(e != nullptr, "VSTPluginMain returns a record");
    if (e == nullptr) return 1;

    check(e->magic == kEffectMagic, "magic 'VstP'");
    check(e->numInputs == 2 && e->numOutputs == 2, "stereo in and out");
    check(e->numParams == 24, "24 parameters");
    check(e->numPrograms == 1, "one program");
    // Compared for equality, so an additional flag fails as surely as a missing one.
    check(e->flags == (effFlagsCanReplacing | effFlagsProgramChunks), "flags: replacing, chunks");
    check(e->uniqueID == vstFourCC("VtEq") && e->version == 1000, "unique id and version");
    check(e->processReplacing != nullptr && e->processDoubleReplacing == nullptr, "single-precision processing only");
    check(e->ioRatio == 1.0f && e->resvd1 == 0 && e->resvd2 == 0 && e->initialDelay == 0, "record defaults");

    checkText(text(e, effGetEffectName), "Velt Mastering EQ", "effect name");
    checkText(text(e, effGetVendorString), "Brevanto", "vendor");
    checkText(text(e, effGetProductString), "Velt Mastering EQ", "product");
    check(call(e, effGetVstVersion) == 2400, "VST version 2400");
    check(call(e, effGetPlugCategory) == kPlugCategEffect, "category effect");
    check(call(e, effGetTailSize) == 1, "no tail");
    check(call(e, effSetProcessPrecision, 0, kVstProcessPrecision64) == 0, "no double precision");
    {
        // Writable arrays, because the text goes through a non-const pointer. In VST 2 an answer
        // of -1 means a plain no, whereas 0 means not known.
        char can[] = "receiveVstTimeInfo";
        char bypass[] = "bypass";
        check(call(e, effCanDo, 0, 0, can) == 1 && call(e, effCanDo, 0, 0, bypass) == -1, "canDo answers");
    }
    checkText(text(e, effGetParamName, 0), "Output", "parameter 0 name");
    checkText(text(e, effGetParamName, 22), "Mode", "parameter 22 name");
    checkText(text(e, effGetParamName, 23), "Filter", "parameter 23 name");

    // Records filled across the boundary.
    VstPinProperties pin;
    // Filled with a non-zero pattern so that a field the plug-in forgets to write cannot pass for
    // zero. The arrangementType test depends on this, as does future[15] in the record below.
    std::memset(&pin, 0x5a, sizeof pin);
    check(call(e, effGetInputProperties, 0, 0, &pin) == 1 && std::strcmp(pin.label, "In 1") == 0 &&
              std::strcmp(pin.shortLabel, "In1") == 0 && pin.flags == (kVstPinIsActive | kVstPinIsStereo) &&
              pin.arrangementType == 0,
          "input pin 0");
    check(call(e, effGetOutputProperties, 2, 0, &pin) == 0, "no output pin 2");
    VstParameterProperties props;
    std::memset(&props, 0x5a, sizeof props);
    const int band = paramIndex(e, "L/M 130");
    check(band >= 0 && call(e, effGetParameterProperties, band, 0, &props) == 1 &&
              props.flags == (kVstParameterUsesIntegerMinMax | kVstParameterUsesIntStep) && props.minInteger == -8 &&
              props.maxInteger == 8 && props.stepInteger == 1 && props.category == 0 && props.future[15] == 0,
          "band parameter properties");

    // Floats through the parameter calls (VFP registers on ARM hard-float).
    e->setParameter(e, 0, 0.625f);
    check(e->getParameter(e, 0) == 0.625f, "setParameter/getParameter round trip");
    e->setParameter(e, 0, 1.5f);
    check(e->getParameter(e, 0) == 1.0f, "setParameter clamps to 1");
    // Valid indices run from 0 to 23, so 24 and -1 are the nearest ones outside on either side.
    check(e->getParameter(e, 24) == 0.0f && e->getParameter(e, -1) == 0.0f, "getParameter outside the list");

    // Text entry.
    const int mode = paramIndex(e, "Mode");
    const int filter = paramIndex(e, "Filter");
    {
        char ms[] = "Mid/Side";
        char both[] = "70 + 15k";
        char bad[] = "1";
        check(call(e, effString2Parameter, mode, 0, ms) == 1, "Mode takes \"Mid/Side\"");
        checkText(text(e, effGetParamDisplay, mode), "Mid/Side", "Mode display");
        check(call(e, effString2Parameter, filter, 0, both) == 1, "Filter takes \"70 + 15k\"");
        checkText(text(e, effGetParamDisplay, filter), "70 + 15k", "Filter display");
        check(call(e, effString2Parameter, filter, 0, bad) == 0, "Filter refuses a number");
    }

    // State chunk: save, change, load back.
    std::vector<float> saved;
    for (int i = 0; i < e->numParams; ++i) saved.push_back(e->getParameter(e, i));
    void* data = nullptr;
    const VstIntPtr size = call(e, effGetChunk, 0, 0, &data);
    check(size >= 12 && data != nullptr && std::memcmp(data, "ZELP", 4) == 0, "chunk saved");
    // A copy of the bytes lets the same chunk be loaded into this instance and later into the
    // twin, independent of what the plug-in does with its own buffer.
    std::vector<uint8_t> copy;
    if (size > 0 && data != nullptr) copy.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    // Three values are moved first, so that the comparison after loading can succeed only if the
    // chunk really brings them back.
    e->setParameter(e, 0, 0.0f);
    e->setParameter(e, mode, 0.0f);
    e->setParameter(e, band, 1.0f);
    check(!copy.empty() && call(e, effSetChunk, 0, static_cast<VstIntPtr>(copy.size()), copy.data()) == 1,
          "chunk accepted");
    bool same = true;
    for (int i = 0; i < e->numParams; ++i) same &= e->getParameter(e, i) == saved[static_cast<size_t>(i)];
    check(same, "chunk restores every value");

    // Processing, out of place and in place, and the time request per block.
    call(e, effSetSampleRate, 0, 0, nullptr, 48000.0f);
    call(e, effSetBlockSize, 0, 256);
    call(e, effMainsChanged, 0, 1);
    AEffect* twin = entry(hostCallback);
    check(twin != nullptr, "second instance");
    if (twin == nullptr) return 1;
    check(twin->object != e->object, "instances are separate");
    // With the same chunk, rate and block size, the twin differs from the first instance only in
    // how its buffers are laid out, which is what the later comparison isolates.
    check(call(twin, effSetChunk, 0, static_cast<VstIntPtr>(copy.size()), copy.data()) == 1, "twin takes the chunk");
    call(twin, effSetSampleRate, 0, 0, nullptr, 48000.0f);
    call(twin, effSetBlockSize, 0, 256);
    call(twin, effMainsChanged, 0, 1);

    constexpr int n = 256;
    // The outputs start as NaN, so a sample that processing leaves unwritten fails the finite
    // test.
    std::vector<float> inL(n), inR(n), outL(n, NAN), outR(n, NAN);
    Noise noise{42u};
    for (int i = 0; i < n; ++i) {
        inL[static_cast<size_t>(i)] = noise.next();
        inR[static_cast<size_t>(i)] = noise.next();
    }
    std::vector<float> placeL = inL, placeR = inR;
    // Zeroed just before the call and checked just after it, ahead of the twin's block, since both
    // instances count into the same global.
    host.timeQuestions = 0;
    float* ins[2] = {inL.data(), inR.data()};
    float* outs[2] = {outL.data(), outR.data()};
    e->processReplacing(e, ins, outs, n);
    check(host.timeQuestions == 1 && host.lastTimeMask == 0x3E00, "one time request per block, mask 0x3E00");
    float* both[2] = {placeL.data(), placeR.data()};
    twin->processReplacing(twin, both, both, n);
    bool finite = true, equal = true, changed = false;
    for (int i = 0; i < n; ++i) {
        const size_t k = static_cast<size_t>(i);
        finite &= std::isfinite(outL[k]) && std::isfinite(outR[k]);
        equal &= outL[k] == placeL[k] && outR[k] == placeR[k];
        changed |= std::fabs(outL[k] - inL[k]) > 1e-3f || std::fabs(outR[k] - inR[k]) > 1e-3f;
    }
    check(finite, "every output written and finite");
    check(equal, "in-place processing equals out-of-place");
    check(changed, "the equaliser changes the signal");

    check(call(twin, effClose) == 0, "close twin");
    check(call(e, effClose) == 0, "close");
    return 0;
}

int compareWithReference(const Render& got, const Render& ref, double tolerance) {
    check(got.rate == ref.rate && got.left.size() == ref.left.size(), "same rate and length as the reference");
    // Past this point the loop indexes both renders with one counter, so unequal lengths must stop
    // here; the check above has already counted the failure.
    if (got.left.size() != ref.left.size()) return 1;

    double worst = 0.0;
    size_t worstAt = 0;
    size_t subnormal = 0;
    double energy = 0.0;
    for (size_t i = 0; i < got.left.size(); ++i) {
        const float g[2] = {got.left[i], got.right[i]};
        const float r[2] = {ref.left[i], ref.right[i]};
        for (int c = 0; c < 2; ++c) {
            const double d = std::fabs(static_cast<double>(g[c]) - static_cast<double>(r[c]));
            // Every comparison with NaN is false, so the negated test lets NaN in where d > worst
            // would miss it. It is stored as infinity, which no later finite difference can
            // replace and which fails any finite tolerance.
            if (!(d <= worst)) {  // NaN counts as worst
                worst = std::isnan(d) ? INFINITY : d;
                worstAt = i;
            }
            if (std::fpclassify(g[c]) == FP_SUBNORMAL) ++subnormal;
            energy += static_cast<double>(g[c]) * g[c];
        }
    }
    std::printf("rate %u: %zu frames, max |difference| %.3g at frame %zu (tolerance %.3g), energy %.6g\n", got.rate,
                got.left.size(), worst, worstAt, tolerance, energy);
    check(worst <= tolerance, "render agrees with the reference");
    // Two silent renders would agree perfectly, so the sum of squares over both channels has to
    // show real signal. A NaN in the render fails this too.
    check(energy > 1.0, "render is not silent");
    check(subnormal == 0, "no subnormal output (flush-to-zero)");
    if (subnormal != 0) std::printf("  %zu subnormal samples\n", subnormal);

    // State: the same bytes on every build, and the reference's chunk loads here.
    size_t firstDiff = got.chunk.size();
    for (size_t i = 0; i < got.chunk.size() && i < ref.chunk.size(); ++i)
        if (got.chunk[i] != ref.chunk[i]) {
            firstDiff = i;
            break;
        }
    // firstDiff equal to the chunk's size means no differing byte was found in the common length.
    // The sizes are compared separately, because a chunk that is a mere prefix of the other has no
    // differing byte either.
    check(!got.chunk.empty() && got.chunk.size() == ref.chunk.size() && firstDiff == got.chunk.size(),
          "state chunk identical to the reference's");
    if (firstDiff != got.chunk.size()) std::printf("  chunks differ from byte %zu\n", firstDiff);
    check(got.normalised == ref.normalised, "parameter values identical to the reference's");
    return 0;
}

// Loads the reference's chunk into a fresh instance of this build.
void checkReferenceChunkLoads(EntryProc entry, const Render& ref) {
    AEffect* e = entry(hostCallback);
    if (e == nullptr) return;
    // Copied because ref is const while the opcode takes a writable pointer.
    std::vector<uint8_t> bytes = ref.chunk;
    check(!bytes.empty() && call(e, effSetChunk, 0, static_cast<VstIntPtr>(bytes.size()), bytes.data()) == 1,
          "reference chunk accepted");
    // The count is compared first and guards the loop, so the index never runs past the
    // reference's values. The loop stops at the first mismatch.
    bool same = static_cast<size_t>(e->numParams) == ref.normalised.size();
    for (int i = 0; same && i < e->numParams; ++i) same = e->getParameter(e, i) == ref.normalised[static_cast<size_t>(i)];
    check(same, "reference chunk restores the reference's values");
    call(e, effClose);
}

// Returns 2, which keeps a wrong command line apart from failed checks, which exit with 1.
int usage() {
    std::fprintf(stderr, "usage: zel-cross-probe host PLUGIN | render PLUGIN RATE OUT | compare PLUGIN RATE REFERENCE [TOLERANCE]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string command = argv[1];
    // Lives until main returns, so the entry point and the code behind it stay mapped through
    // every command below. It is loaded before the command word is examined, so a bad path is
    // reported even with an unknown command.
    Library library(argv[2]);
    // A failed load does not return here. entry() then gives null, the next check fails as well,
    // and the run ends with 1.
    check(library.loaded(), "library loads");
    EntryProc entry = library.entry("VSTPluginMain");
    check(entry != nullptr, "VSTPluginMain exported");
    if (entry == nullptr) return 1;

    if (command == "host" && argc == 3) {
        hostChecks(entry);
    } else if (command == "render" && argc == 5) {
        Render r;
        check(renderProgramme(entry, static_cast<uint32_t>(std::atoi(argv[3])), r), "programme rendered");
        check(writeRender(argv[4], r), "render written");
    } else if (command == "compare" && (argc == 5 || argc == 6)) {
        Render ref;
        // The reference is read before rendering, so an unreadable file ends the run without the
        // work of a render.
        if (!readRender(argv[4], ref)) {
            std::printf("FAIL: cannot read reference %s\n", argv[4]);
            return 1;
        }
        Render got;
        check(renderProgramme(entry, static_cast<uint32_t>(std::atoi(argv[3])), got), "programme rendered");
        // The rate comes from the command line and not from the file; compareWithReference checks
        // that the two agree. Without a sixth argument the tolerance is 1e-6 in linear sample
        // value.
        compareWithReference(got, ref, argc == 6 ? std::atof(argv[5]) : 1e-6);
        checkReferenceChunkLoads(entry, ref);
    } else {
        return usage();
    }
    std::printf("%s: %d passed, %d failed\n", command.c_str(), passes, failures);
    return failures == 0 ? 0 : 1;
}
