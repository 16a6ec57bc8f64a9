// The dispatcher through the record: text answers in sentinel-guarded host
// buffers, pin and parameter properties, capability and text-entry tables,
// programs, configuration, MIDI, the vendor selectors and the neutral answers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "report.h"

namespace {

using hosttest::Guarded;
using hosttest::open;
using hosttest::report;

// Limits count bytes, not characters, so a cut may fall inside a multi-byte UTF-8 letter; a text
// shorter than n comes back whole.
std::string cut(const std::string& s, size_t n) { return s.substr(0, n); }

struct TextCase {
    VstInt32 opcode;
    VstInt32 index;
    size_t n;  // characters the opcode may write before its zero
    std::string expected;
    VstIntPtr answer;
};

// Sends each request with value 0 and a buffer sized to the opcode's own limit plus its zero, then
// checks the returned number, the guard and the text. An opcode that writes past its limit
// therefore fails even when the text before it is right.
void checkTexts(vsthost::Instance& fx, const std::vector<TextCase>& cases) {
    for (const TextCase& c : cases) {
        SCOPED_TRACE("opcode " + std::to_string(c.opcode) + " index " + std::to_string(c.index));
        Guarded buffer(c.n + 1);
        EXPECT_EQ(fx.dispatch(c.opcode, c.index, 0, buffer.ptr()), c.answer);
        EXPECT_TRUE(buffer.intact());
        EXPECT_EQ(buffer.text(), c.expected);
    }
}

TEST(DispatcherText, EqualiserAnswersFitTheirBuffers) {
    auto fx = open(EQ_PATH);
    ASSERT_TRUE(fx);
    // Band and gain rows are formatted differently at the same value: a band at 0 reads 0 (index
    // 1) while a side gain reads +0 (index 10). Asking for a program name by index answers 1,
    // asking for the current one answers 0.
    checkTexts(*fx, {
                        {effGetProgramName, 0, 24, "Default", 0},
                        {effGetProgramNameIndexed, 0, 24, "Default", 1},
                        {effGetParamName, 0, 31, "Output", 0},
                        {effGetParamName, 7, 31, "L/M 12.5k", 0},
                        {effGetParamName, 17, 31, "R/S 12.5k", 0},
                        {effGetParamName, 23, 31, "Filter", 0},
                        {effGetParamLabel, 0, 31, "dB", 0},
                        {effGetParamLabel, 8, 31, "", 0},
                        {effGetParamDisplay, 0, 31, "+0.0", 0},
                        {effGetParamDisplay, 1, 31, "0", 0},
                        {effGetParamDisplay, 8, 31, "On", 0},
                        {effGetParamDisplay, 9, 31, "Off", 0},
                        {effGetParamDisplay, 10, 31, "+0", 0},
                        {effGetParamDisplay, 22, 31, "Left/Right", 0},
                        {effGetParamDisplay, 23, 31, "Off", 0},
                        {effGetEffectName, 0, 32, "Velt Mastering EQ", 1},
                        {effGetVendorString, 0, 64, "Brevanto", 1},
                        {effGetProductString, 0, 64, "Velt Mastering EQ", 1},
                    });
    // Every parameter's texts, each within 31 characters and its zero.
    for (VstInt32 i = 0; i < 24; ++i)
        for (VstInt32 op : {effGetParamName, effGetParamLabel, effGetParamDisplay}) {
            Guarded buffer(32);
            fx->dispatch(op, i, 0, buffer.ptr());
            EXPECT_TRUE(buffer.intact()) << op << " " << i;
            EXPECT_NE(buffer.text(), "<unterminated>") << op << " " << i;
        }
    // Index 1 goes to the top of -8 to 8 and index 11 to the bottom. The display turns the sign
    // into a word and shows the magnitude, so 8 reads Peak 8 and -8 reads Dip 8.
    fx->setParameter(1, 1.0f);
    fx->setParameter(11, 0.0f);
    checkTexts(*fx, {{effGetParamDisplay, 1, 31, "Peak 8", 0}, {effGetParamDisplay, 11, 31, "Dip 8", 0}});
}

TEST(DispatcherText, LongTextsAreCutToTheirLimits) {
    auto fx = open(PROBE_PATH);
    ASSERT_TRUE(fx);
    const std::string longDisplay = "0." + std::string(40, '0').replace(0, 1, "5");  // 0.5 with 40 decimals
    // The probe's name is 40 bytes long, so the effect name is cut at 32 while the product string,
    // with room for 64, returns it whole. The first program's name stops after 24 characters, at
    // "A program name longer th".
    checkTexts(*fx, {
                        {effGetEffectName, 0, 32, cut(probe::kName, 32), 1},
                        {effGetProductString, 0, 64, probe::kName, 1},
                        {effGetVendorString, 0, 64, cut(probe::kVendor, 64), 1},
                        {effGetParamName, probe::kLong, 31, cut(probe::kLongName, 31), 0},
                        {effGetParamLabel, probe::kLong, 31, cut(probe::kLongUnit, 31), 0},
                        {effGetParamDisplay, probe::kLong, 31, cut(longDisplay, 31), 0},
                        {effGetProgramName, 0, 24, cut(probe::kLongProgram, 24), 0},
                        {effGetProgramNameIndexed, 0, 24, cut(probe::kLongProgram, 24), 1},
                        {effGetProgramNameIndexed, 1, 24, "Quiet", 1},
                    });
    fx->dispatch(effSetProgram, 0, 1);
    checkTexts(*fx, {{effGetProgramName, 0, 24, "Quiet", 0}});
}

TEST(DispatcherText, RefusedRequestsWriteNothing) {
    auto eq = open(EQ_PATH);
    auto probe = open(PROBE_PATH);
    ASSERT_TRUE(eq && probe);
    // The indices lie just outside the valid ones: -1 and 24 for the equaliser's 24 parameters, 2
    // for the probe's two programs. The equaliser refuses program 1 because it answers as if it
    // had a single program called Default, although its descriptor lists none.
    struct Case {
        vsthost::Instance* fx;
        VstInt32 opcode, index;
    } refused[] = {
        {eq.get(), effGetParamName, -1},           {eq.get(), effGetParamName, 24},
        {eq.get(), effGetParamLabel, -1},          {eq.get(), effGetParamLabel, 24},
        {eq.get(), effGetParamDisplay, -1},        {eq.get(), effGetParamDisplay, 24},
        {eq.get(), effGetProgramNameIndexed, 1},   {eq.get(), effGetProgramNameIndexed, -1},
        {probe.get(), effGetProgramNameIndexed, 2}, {probe.get(), effGetProgramNameIndexed, -1},
    };
    for (const Case& c : refused) {
        Guarded buffer(256);
        EXPECT_EQ(c.fx->dispatch(c.opcode, c.index, 0, buffer.ptr()), 0) << c.opcode << " " << c.index;
        EXPECT_TRUE(buffer.untouched()) << c.opcode << " " << c.index;
    }
    // A null pointer: nothing written, the usual answer.
    struct Null {
        VstInt32 opcode, index;
        VstIntPtr answer;
    } nulls[] = {{effGetProgramName, 0, 0},  {effGetParamLabel, 0, 0},   {effGetParamDisplay, 0, 0},
                 {effGetParamName, 0, 0},    {effGetProgramNameIndexed, 0, 1}, {effGetEffectName, 0, 1},
                 {effGetVendorString, 0, 1}, {effGetProductString, 0, 1}, {effGetInputProperties, 0, 0},
                 {effGetOutputProperties, 0, 0}, {effGetParameterProperties, 0, 0}, {effCanDo, 0, 0},
                 {effString2Parameter, 0, 0}, {effGetChunk, 0, 0},     {effSetChunk, 0, 0}};
    // The value 8 gives effSetChunk a non-zero size, so a refusal has to come from the pointer.
    // The name opcodes answer the same as with a buffer, but the pin and parameter properties
    // answer 0 here where a valid buffer gets 1.
    for (const Null& c : nulls) EXPECT_EQ(eq->dispatch(c.opcode, c.index, 8, nullptr), c.answer) << c.opcode;
}

// Builds the record the plugin should write. Both labels are copied one character short of their
// arrays and rely on the memset for the final zero, since strncpy adds none when the name fills
// the count. The memset also clears unused fields and padding, which the memcmp in the test
// compares too.
VstParameterProperties expectedProperties(const std::string& name, VstInt32 flags, VstInt32 lo = 0, VstInt32 hi = 0,
                                          VstInt32 step = 0) {
    VstParameterProperties p;
    std::memset(&p, 0, sizeof p);
    std::strncpy(p.label, name.c_str(), 63);
    std::strncpy(p.shortLabel, name.c_str(), 7);
    p.flags = flags;
    p.minInteger = lo;
    p.maxInteger = hi;
    p.stepInteger = step;
    p.largeStepInteger = step;
    return p;
}

TEST(DispatcherProperties, ParameterPropertiesPerKind) {
    auto eq = open(EQ_PATH);
    auto probe = open(PROBE_PATH);
    ASSERT_TRUE(eq && probe);
    const VstInt32 ints = kVstParameterUsesIntegerMinMax | kVstParameterUsesIntStep;
    // A float has no flags and no range, a bool just the switch flag, and ints and choices carry
    // an integer range with step 1. A choice runs from 0 to its last entry: Filter has four, so 0
    // to 3. A choice without entries still reports 0 to 0.
    struct Case {
        vsthost::Instance* fx;
        int index;
        VstParameterProperties expected;
    } cases[] = {
        {eq.get(), 0, expectedProperties("Output", 0)},
        {eq.get(), 1, expectedProperties("L/M 50", ints, -8, 8, 1)},
        {eq.get(), 17, expectedProperties("R/S 12.5k", ints, -8, 8, 1)},
        {eq.get(), 8, expectedProperties("L/M In", kVstParameterIsSwitch)},
        {eq.get(), 22, expectedProperties("Mode", ints, 0, 1, 1)},
        {eq.get(), 23, expectedProperties("Filter", ints, 0, 3, 1)},
        {probe.get(), probe::kLong, expectedProperties(probe::kLongName, 0)},
        {probe.get(), probe::kEmpty, expectedProperties("Empty", ints, 0, 0, 1)},
    };
    for (const Case& c : cases) {
        Guarded buffer(sizeof(VstParameterProperties));
        ASSERT_EQ(c.fx->dispatch(effGetParameterProperties, c.index, 0, buffer.ptr()), 1) << c.index;
        EXPECT_TRUE(buffer.intact());
        EXPECT_EQ(std::memcmp(buffer.ptr(), &c.expected, sizeof c.expected), 0) << c.index;
    }
    // Checks the helper itself: the long name must really reach the 63-character limit, and the
    // nine characters of R/S 12.5k must lose their last two in the short label.
    EXPECT_EQ(std::strlen(expectedProperties(probe::kLongName, 0).label), 63u);
    EXPECT_STREQ(expectedProperties("R/S 12.5k", 0).shortLabel, "R/S 12.");

    for (int index : {-1, 24}) {
        Guarded buffer(sizeof(VstParameterProperties));
        EXPECT_EQ(eq->dispatch(effGetParameterProperties, index, 0, buffer.ptr()), 0);
        EXPECT_TRUE(buffer.untouched());
    }
}

TEST(DispatcherProperties, PinsComeInStereoPairs) {
    auto eq = open(EQ_PATH);
    auto probe = open(PROBE_PATH);
    auto synth = open(SYNTH_PATH);
    ASSERT_TRUE(eq && probe && synth);
    // The stereo flag goes on the first pin of a pair, and the second pin is marked active alone.
    // With three outputs the third would begin a pair but has no partner, so it gets no stereo
    // flag. Labels count from 1, so pin index 2 is Out 3.
    struct Case {
        vsthost::Instance* fx;
        VstInt32 opcode, index;
        const char *label, *shortLabel;
        VstInt32 flags;
    } cases[] = {
        {eq.get(), effGetInputProperties, 0, "In 1", "In1", kVstPinIsActive | kVstPinIsStereo},
        {eq.get(), effGetInputProperties, 1, "In 2", "In2", kVstPinIsActive},
        {eq.get(), effGetOutputProperties, 0, "Out 1", "Out1", kVstPinIsActive | kVstPinIsStereo},
        {eq.get(), effGetOutputProperties, 1, "Out 2", "Out2", kVstPinIsActive},
        {probe.get(), effGetOutputProperties, 2, "Out 3", "Out3", kVstPinIsActive},  // the unpaired last pin
        {synth.get(), effGetOutputProperties, 2, "Out 3", "Out3", kVstPinIsActive},
    };
    for (const Case& c : cases) {
        VstPinProperties expected;
        std::memset(&expected, 0, sizeof expected);
        std::strcpy(expected.label, c.label);
        std::strcpy(expected.shortLabel, c.shortLabel);
        expected.flags = c.flags;
        Guarded buffer(sizeof(VstPinProperties));
        ASSERT_EQ(c.fx->dispatch(c.opcode, c.index, 0, buffer.ptr()), 1) << c.label;
        EXPECT_TRUE(buffer.intact());
        EXPECT_EQ(std::memcmp(buffer.ptr(), &expected, sizeof expected), 0) << c.label;
    }
    struct Refused {
        vsthost::Instance* fx;
        VstInt32 opcode, index;
    } refused[] = {{eq.get(), effGetInputProperties, 2},
                   {eq.get(), effGetOutputProperties, 2},
                   {eq.get(), effGetInputProperties, -1},
                   {synth.get(), effGetInputProperties, 0}};
    for (const Refused& c : refused) {
        Guarded buffer(sizeof(VstPinProperties));
        EXPECT_EQ(c.fx->dispatch(c.opcode, c.index, 0, buffer.ptr()), 0);
        EXPECT_TRUE(buffer.untouched());
    }
}

TEST(DispatcherTables, CanDo) {
    auto eq = open(EQ_PATH);
    auto probe = open(PROBE_PATH);
    auto synth = open(SYNTH_PATH);
    ASSERT_TRUE(eq && probe && synth);
    // In the VST 2 convention 1 means yes, -1 no and 0 don't know. Matching is case-sensitive:
    // bypass gets -1, Bypass gets 0 like an unknown text. The event texts get 1 from the synth and
    // -1 from both effects; the two MPE texts get 1 from the probe alone.
    struct Case {
        const char* text;
        VstIntPtr eq, probe, synth;
    } cases[] = {
        {"receiveVstEvents", -1, -1, 1}, {"receiveVstMidiEvent", -1, -1, 1},
        {"sendVstEvents", -1, -1, 1},    {"sendVstMidiEvent", -1, -1, 1},
        {"receiveVstTimeInfo", 1, 1, 1}, {"MPE", 0, 1, 0},
        {"zelMPESettings", 0, 1, 0},     {"bypass", -1, -1, -1},
        {"offline", -1, -1, -1},         {"Bypass", 0, 0, 0},
        {"mpe", 0, 0, 0},                {"", 0, 0, 0},
        {"plugAsChannelInsert", 0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(eq->dispatch(effCanDo, 0, 0, const_cast<char*>(c.text)), c.eq) << c.text;
        EXPECT_EQ(probe->dispatch(effCanDo, 0, 0, const_cast<char*>(c.text)), c.probe) << c.text;
        EXPECT_EQ(synth->dispatch(effCanDo, 0, 0, const_cast<char*>(c.text)), c.synth) << c.text;
    }
}

TEST(DispatcherTables, TextEntry) {
    auto fx = open(EQ_PATH);
    ASSERT_TRUE(fx);
    const float unchanged = -1.0f;
    // Bools take On, on, Off, off, 0 and 1 but not ON; choices need the exact entry, so a
    // different case, a trailing blank or an index is refused. Numbers follow strtod: unit text
    // after the number is ignored, 0x-5 stops after the 0 and gives 0 dB, -0x2 is hexadecimal -2,
    // and 1e1 is 10. Numbers out of range are accepted and clamped, 20 to the cell 1 and -40 to 0.
    struct Case {
        int index;
        const char* text;
        VstIntPtr answer;
        float normalised;  // expected cell after the call; `unchanged` for the value before
    } cases[] = {
        {8, "Off", 1, 0.0f},  {8, "On", 1, 1.0f},      {8, "off", 1, 0.0f},     {8, "on", 1, 1.0f},
        {8, "ON", 0, unchanged}, {8, "OFF", 0, unchanged}, {8, "0", 1, 0.0f},   {8, "1", 1, 1.0f},
        {22, "Mid/Side", 1, 1.0f}, {22, "Left/Right", 1, 0.0f}, {22, "1", 0, unchanged},
        {22, "mid/side", 0, unchanged}, {22, "Mid/Side ", 0, unchanged},
        {23, "70 + 15k", 1, 1.0f}, {23, "15 kHz", 1, 2.0f / 3.0f},
        {0, "-3.5 dB", 1, (-3.5f + 12.0f) / 24.0f}, {0, "abc", 0, unchanged}, {0, "", 0, unchanged},
        {0, "--2", 0, unchanged}, {0, "+-2", 0, unchanged}, {0, "0x-5", 1, 0.5f}, {0, "-0x2", 1, 10.0f / 24.0f},
        {0, "  +6", 1, 18.0f / 24.0f}, {0, "1e1", 1, 22.0f / 24.0f}, {0, "20", 1, 1.0f}, {0, "-40", 1, 0.0f},
        {1, "3", 1, 11.0f / 16.0f}, {1, "-2 dB", 1, 6.0f / 16.0f},
    };
    for (const Case& c : cases) {
        fx->setParameter(c.index, 0.5f);
        const float before = fx->getParameter(c.index);
        EXPECT_EQ(fx->setParameterText(c.index, c.text), c.answer != 0) << c.index << " '" << c.text << "'";
        const float expected = c.normalised == unchanged ? before : c.normalised;
        EXPECT_FLOAT_EQ(fx->getParameter(c.index), expected) << c.index << " '" << c.text << "'";
    }
    EXPECT_EQ(fx->dispatch(effString2Parameter, -1, 0, const_cast<char*>("1")), 0);
    EXPECT_EQ(fx->dispatch(effString2Parameter, 24, 0, const_cast<char*>("1")), 0);

    auto probe = open(PROBE_PATH);
    ASSERT_TRUE(probe);
    EXPECT_FALSE(probe->setParameterText(probe::kEmpty, "0"));  // a choice without entries takes nothing
}

TEST(DispatcherTables, UnlistedOpcodesAnswerZeroAndDoNothing) {
    auto fx = open(EQ_PATH);
    ASSERT_TRUE(fx);
    // The opcodes that have an answer or effect of their own and so stay out of the sweep;
    // effClose among them would end the instance. effOpen is absent, so it is swept too and must
    // answer 0 on an open plugin.
    const std::set<VstInt32> listed = {
        effClose,           effSetProgram,          effGetProgram,         effGetProgramName,
        effGetParamLabel,   effGetParamDisplay,     effGetParamName,       effSetSampleRate,
        effSetBlockSize,    effMainsChanged,        effGetChunk,           effSetChunk,
        effProcessEvents,   effCanBeAutomated,      effString2Parameter,   effGetProgramNameIndexed,
        effGetInputProperties, effGetOutputProperties, effGetPlugCategory, effGetEffectName,
        effGetVendorString, effGetProductString,    effGetVendorVersion,   effVendorSpecific,
        effCanDo,           effGetTailSize,         effGetParameterProperties, effGetVstVersion,
        effSetProcessPrecision, effGetNumMidiInputChannels, effGetNumMidiOutputChannels};
    const std::vector<uint8_t> before = fx->getChunk();
    std::vector<VstInt32> opcodes = {-1, 80, 81, 1000};
    for (VstInt32 op = effOpen; op <= effGetNumMidiOutputChannels; ++op)
        if (!listed.count(op)) opcodes.push_back(op);
    // Guards the sweep: 4 extra numbers plus 80 opcodes minus the 31 listed makes 53. A listed
    // value outside 0 to 79 or a change to the enum's range would break the sum.
    EXPECT_EQ(opcodes.size(), 4u + 80u - listed.size());
    for (VstInt32 op : opcodes) {
        Guarded buffer(512);
        EXPECT_EQ(fx->dispatch(op, 0, 1, buffer.ptr(), 1.0f), 0) << op;
        EXPECT_TRUE(buffer.untouched()) << op;
    }
    EXPECT_EQ(fx->getChunk(), before);
}

TEST(DispatcherAnswers, NumbersAndFlags) {
    auto eq = open(EQ_PATH);
    auto probe = open(PROBE_PATH);
    auto synth = open(SYNTH_PATH);
    ASSERT_TRUE(eq && probe && synth);
    // In VST 2 a tail of 1 means no tail, whereas 0 would tell the host nothing. Double precision
    // is refused, a choice without entries cannot be automated, and an unknown vendor selector
    // gets 0 even with request 1, which the descriptor selector accepts.
    struct Case {
        vsthost::Instance* fx;
        VstInt32 opcode, index;
        VstIntPtr value, answer;
    } cases[] = {
        {eq.get(), effGetVstVersion, 0, 0, 2400},
        {eq.get(), effGetPlugCategory, 0, 0, kPlugCategEffect},
        {synth.get(), effGetPlugCategory, 0, 0, kPlugCategSynth},
        {eq.get(), effGetTailSize, 0, 0, 1},
        {probe.get(), effGetTailSize, 0, 0, 4410},
        {eq.get(), effGetVendorVersion, 0, 0, 1000},
        {probe.get(), effGetVendorVersion, 0, 0, 7},
        {eq.get(), effGetProgram, 0, 0, 0},
        {eq.get(), effSetProcessPrecision, 0, kVstProcessPrecision32, 1},
        {eq.get(), effSetProcessPrecision, 0, kVstProcessPrecision64, 0},
        {eq.get(), effGetNumMidiInputChannels, 0, 0, 0},
        {eq.get(), effGetNumMidiOutputChannels, 0, 0, 0},
        {synth.get(), effGetNumMidiInputChannels, 0, 0, 16},
        {synth.get(), effGetNumMidiOutputChannels, 0, 0, 16},
        {eq.get(), effCanBeAutomated, 0, 0, 1},
        {eq.get(), effCanBeAutomated, 23, 0, 1},
        {eq.get(), effCanBeAutomated, -1, 0, 0},
        {eq.get(), effCanBeAutomated, 24, 0, 0},
        {probe.get(), effCanBeAutomated, probe::kEmpty, 0, 0},
        {eq.get(), effVendorSpecific, vstFourCC("ZElz"), 1, 0},
        {eq.get(), effVendorSpecific, 0, 1, 0},
        {eq.get(), effProcessEvents, 0, 0, 1},  // null list
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.fx->dispatch(c.opcode, c.index, c.value), c.answer) << c.opcode << " " << c.index;
}

TEST(DispatcherPrograms, ProgramChangesApplyValuesAndRespectLocks) {
    auto fx = open(PROBE_PATH);
    ASSERT_TRUE(fx);
    // Baseline, as the checks below expect exactly one more reset for an accepted program change
    // and none for a refused one.
    const float resets = report(*fx)[probe::kResets];
    fx->dispatch(effSetProgram, 0, 1);
    EXPECT_EQ(fx->dispatch(effGetProgram), 1);
    EXPECT_EQ(fx->getParameter(probe::kGain), 0.25f);  // -6 dB
    EXPECT_EQ(report(*fx)[probe::kResets], resets + 1);

    fx->dispatch(effSetProgram, 0, 2);  // no such program: nothing happens
    fx->dispatch(effSetProgram, 0, -1);
    EXPECT_EQ(fx->dispatch(effGetProgram), 1);
    EXPECT_EQ(report(*fx)[probe::kResets], resets + 1);

    // Lock A on: the steps parameter keeps its value.
    fx->setParameter(probe::kLockA, 1.0f);
    fx->setParameter(probe::kSteps, 0.5f);
    // Program 0 would set the steps to 5 and the lock to off. The lock's state before the change
    // decides, so the steps keep 0.5 although the lock ends up at 0; applying the lock first would
    // let the 5 through.
    fx->dispatch(effSetProgram, 0, 0);
    EXPECT_EQ(fx->getParameter(probe::kGain), 0.75f);   // +6 dB
    EXPECT_EQ(fx->getParameter(probe::kSteps), 0.5f);   // locked, not 5
    EXPECT_EQ(fx->getParameter(probe::kLockA), 0.0f);   // the program switched the lock off after the fact
}

TEST(DispatcherConfiguration, RateBlockAndSwitchingOn) {
    auto fx = open(PROBE_PATH);
    ASSERT_TRUE(fx);
    // Both settings arrive before the plugin is switched on, and the single prepare counted below
    // has to see both new values.
    fx->setSampleRate(48000.0f);
    fx->setBlockSize(256);
    fx->resume();
    std::vector<float> r = report(*fx);
    EXPECT_EQ(r[probe::kPrepares], 1.0f);
    EXPECT_EQ(r[probe::kPrepareRate], 48000.0f);
    EXPECT_EQ(r[probe::kPrepareBlock], 256.0f);
    EXPECT_EQ(r[probe::kResets], 1.0f);
    // Switching on again brings a reset here every time, but a second prepare follows just when
    // the configuration has changed, as the new rate further down shows.
    fx->suspend();
    fx->resume();
    r = report(*fx);
    EXPECT_EQ(r[probe::kPrepares], 1.0f);  // prepared already
    EXPECT_EQ(r[probe::kResets], 2.0f);
    fx->suspend();
    fx->setSampleRate(96000.0f);
    fx->resume();
    r = report(*fx);
    EXPECT_EQ(r[probe::kPrepares], 2.0f);
    EXPECT_EQ(r[probe::kPrepareRate], 96000.0f);
}

TEST(DispatcherMidi, EventsInTimeInAndEchoedOut) {
    auto fx = open(SYNTH_PATH);
    ASSERT_TRUE(fx);
    VstMidiEvent notes[3] = {};
    // Deliberately out of time order with a tie at 3, to check that the synth sees the events
    // sorted by offset: 3, 3, 7.
    const int offsets[3] = {7, 3, 3};
    for (int i = 0; i < 3; ++i) {
        notes[i].type = kVstMidiType;
        notes[i].byteSize = sizeof(VstMidiEvent);
        notes[i].deltaFrames = offsets[i];
        notes[i].midiData[0] = static_cast<char>(0x90);
        notes[i].midiData[1] = static_cast<char>(60 + i);
        notes[i].midiData[2] = 100;
    }
    // Mirrors the SDK's VstEvents, whose array is declared with two pointers, but has room for
    // three. The members have to keep the same order and types, because the plugin reads the
    // memory as a VstEvents.
    struct {
        VstInt32 numEvents;
        VstIntPtr reserved;
        VstEvent* events[3];
    } list = {3, 0, {reinterpret_cast<VstEvent*>(&notes[0]), reinterpret_cast<VstEvent*>(&notes[1]),
                     reinterpret_cast<VstEvent*>(&notes[2])}};
    EXPECT_EQ(fx->dispatch(effProcessEvents, 0, 0, &list), 1);
    const auto out = hosttest::block(*fx);
    EXPECT_EQ(out[0][synth::kEvents], 3.0f);
    EXPECT_EQ(out[1][0], 3.0f);
    EXPECT_EQ(out[1][1], 3.0f);
    EXPECT_EQ(out[1][2], 7.0f);
    const std::vector<VstMidiEvent> sent = fx->midiOut();
    ASSERT_EQ(sent.size(), 3u);
    const int notesOut[3] = {61, 62, 60};  // equal offsets keep their arrival order
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(sent[static_cast<size_t>(i)].type, kVstMidiType);
        EXPECT_EQ(sent[static_cast<size_t>(i)].midiData[1], notesOut[i]);
    }
    EXPECT_EQ(hosttest::block(*fx)[0][synth::kEvents], 0.0f);  // consumed by the block
}

TEST(DispatcherMidi, TransportFromTheHost) {
    auto fx = open(SYNTH_PATH);
    ASSERT_TRUE(fx);
    // No time info has been set yet: the transport reads as invalid, the tempo falls back to 120,
    // and the block asks the host once.
    std::vector<float> r = hosttest::block(*fx)[0];
    EXPECT_EQ(r[synth::kValid], 0.0f);
    EXPECT_EQ(r[synth::kTempo], 120.0f);
    EXPECT_EQ(fx->timeRequests(), 1);

    VstTimeInfo time{};
    time.samplePos = 4096;
    time.tempo = 140;
    time.ppqPos = 8;
    time.timeSigNumerator = 7;
    time.timeSigDenominator = 8;
    // The flags tell which fields hold a value; tempo, musical position and signature each need
    // their own bit, while samplePos has none.
    time.flags = kVstTransportPlaying | kVstTempoValid | kVstPpqPosValid | kVstTimeSigValid;
    fx->setTimeInfo(time);
    // time.sampleRate stays 0, so the 48000 checked below has to come from this call.
    fx->setSampleRate(48000.0f);
    r = hosttest::block(*fx)[0];
    EXPECT_EQ(r[synth::kValid], 1.0f);
    EXPECT_EQ(r[synth::kPlaying], 1.0f);
    EXPECT_EQ(r[synth::kTempo], 140.0f);
    EXPECT_EQ(r[synth::kPpq], 8.0f);
    EXPECT_EQ(r[synth::kSamplePos], 4096.0f);
    EXPECT_EQ(r[synth::kSigNum], 7.0f);
    EXPECT_EQ(r[synth::kSigDen], 8.0f);
    EXPECT_EQ(r[synth::kRate], 48000.0f);
}

TEST(DispatcherVendor, MpeSettingsReachTheExtension) {
    // Seven named fields and nine reserved make 16 values of 4 bytes, the 64 bytes that size has
    // to announce.
    struct Record {
        int32_t size, valid, enabled, zone, first, last, bend, reserved[9];
    };
    static_assert(sizeof(Record) == 64);
    const VstInt32 mpe = vstFourCC("MPEs");

    auto eq = open(EQ_PATH);
    ASSERT_TRUE(eq);
    Record record;
    // Fills the record with a known pattern and then a valid size, so the equaliser's 0 is not
    // owed to the size, and memcmp shows a write to any field.
    std::memset(&record, 0x11, sizeof record);
    record.size = 64;
    const Record before = record;
    EXPECT_EQ(eq->dispatch(effVendorSpecific, mpe, 1, &record), 0);
    EXPECT_EQ(eq->dispatch(effVendorSpecific, mpe, 2, &record), 0);
    EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0);

    auto probe = open(PROBE_PATH);
    ASSERT_TRUE(probe);
    // The size is still 64 from above. Request 1 reads the settings, and the fields checked next
    // still hold the 0x11 pattern beforehand, so the expected values must have been written by
    // this call.
    EXPECT_EQ(probe->dispatch(effVendorSpecific, mpe, 1, &record), 1);
    EXPECT_EQ(record.valid, 1);
    EXPECT_EQ(record.enabled, 0);
    EXPECT_EQ(record.zone, 0);
    EXPECT_EQ(record.first, 1);
    EXPECT_EQ(record.last, 15);
    EXPECT_EQ(record.bend, 48);

    // A set from the host's control thread changes the bound parameters and
    // tells the host about each change.
    Record set{};
    set.size = 64;
    set.enabled = 1;
    set.zone = 1;
    set.first = 5;
    set.bend = 12;
    EXPECT_EQ(probe->dispatch(effVendorSpecific, mpe, 2, &set), 1);
    EXPECT_EQ(probe->getParameter(probe::kMpeOn), 1.0f);
    EXPECT_EQ(probe->getParameter(probe::kZone), 1.0f);
    EXPECT_FLOAT_EQ(probe->getParameter(probe::kMembers), 9.0f / 14.0f);  // 10 of 1..15
    EXPECT_FLOAT_EQ(probe->getParameter(probe::kBend), 12.0f / 96.0f);
    std::set<int> told;
    for (const vsthost::Automation& a : probe->automations()) {
        told.insert(a.index);
        EXPECT_EQ(a.value, probe->getParameter(a.index)) << a.index;
    }
    // An exact set: a missing or an extra index fails, while repeated reports of one index
    // collapse. kLockA is expected too, though it is not among the cells checked above.
    EXPECT_EQ(told, (std::set<int>{probe::kLockA, probe::kMpeOn, probe::kZone, probe::kMembers, probe::kBend}));

    set.size = 63;
    EXPECT_EQ(probe->dispatch(effVendorSpecific, mpe, 2, &set), 0);
    EXPECT_EQ(probe->dispatch(effVendorSpecific, mpe, 3, &record), 0);
}

}  // namespace
