/*
 * Exercises the plug-in base class through a small subclass that logs the calls it receives. The
 * tests set parameters, programs and lock roles directly on the object, then compare the recorded
 * callbacks and the stored values with what the base should have done. The last tests cover the
 * log line and the default processing context. Each test builds its own plug-in, so no state
 * carries over between them.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "zel/plugin.h"

namespace {

// A plug-in with what the equaliser does not use: programs, lock flags and
// bound MPE roles. It records every call the base makes into it.
class TestPlugin : public zel::Plugin {
  public:
    // The order of the addParam calls fixes the indices used throughout: gain 0, lock 1, mpe 2,
    // steps 3. Program values are plain and follow the same order, and a program may list fewer
    // values than there are parameters.
    TestPlugin() {
        zel::Param gain;
        gain.id = "gain";
        gain.min = -12;
        gain.max = 12;
        first = addParam(gain);  // 0
        zel::Param lock;
        lock.kind = zel::Param::Bool;
        lock.id = "lock";
        addParam(lock);  // 1: first lock parameter
        lock.id = "mpe";
        addParam(lock);  // 2: MPE enable
        zel::Param steps;
        steps.kind = zel::Param::Int;
        steps.id = "steps";
        steps.min = 0;
        steps.max = 10;
        last = addParam(steps);  // 3
        programs.push_back({"short", {6}});
        programs.push_back({"full", {-6, 0, 0, 10}});
    }

    void prepare(double rate, int block) override { prepares.emplace_back(rate, block); }
    void reset() override { ++resets; }
    void process(zel::ProcessContext&) override {}
    void parameterChanged(int index, float plain) override { changes.emplace_back(index, plain); }
    bool formatValue(int index, float, std::string& text) override {
        if (index != 3) return false;
        text.clear();  // an empty text is still the plug-in's answer
        return true;
    }

    int first = -1, last = -1;
    std::vector<std::pair<double, int>> prepares;
    int resets = 0;
    std::vector<std::pair<int, float>> changes;
};

TEST(Plugin, BaseStateAfterConstruction) {
    TestPlugin p;
    EXPECT_EQ(p.effect, nullptr);
    EXPECT_EQ(p.audioMaster, nullptr);
    EXPECT_EQ(p.sampleRate, 44100.0);
    EXPECT_EQ(p.maxBlockSize, 128);
    EXPECT_FALSE(p.prepared);
    EXPECT_FALSE(p.resetPending.load());
    EXPECT_EQ(p.currentProgram, 0);
    EXPECT_EQ(p.midiInCount, 0);
    EXPECT_EQ(p.midiOutCount, 0);
    for (int role : p.mpeParams) EXPECT_EQ(role, -1);
}

TEST(Plugin, AddParamCreatesCellsAtTheirDefaults) {
    TestPlugin p;
    EXPECT_EQ(p.first, 0);
    EXPECT_EQ(p.last, 3);
    ASSERT_EQ(p.values.size(), 4u);
    EXPECT_EQ(p.values[0]->load(), 0.5f);
    // The cells are normalised: gain's default 0 sits in the middle of -12 to 12, while steps
    // starts at its minimum.
    EXPECT_EQ(p.values[3]->load(), 0.0f);
}

// The callback receives the value after clamping, so 40 is reported as 12. Indices 4 and -1 lie
// outside the four parameters and cause neither a change nor a callback.
TEST(Plugin, SetClampsAndReportsThePlainValue) {
    TestPlugin p;
    p.set(0, 40);
    EXPECT_EQ(p.values[0]->load(), 1.0f);
    p.setNormalised(0, -0.5f);
    EXPECT_EQ(p.values[0]->load(), 0.0f);
    p.set(4, 1);
    p.setNormalised(-1, 1);
    const std::vector<std::pair<int, float>> expected{{0, 12.0f}, {0, -12.0f}};
    EXPECT_EQ(p.changes, expected);
}

TEST(Plugin, SetProgramAppliesValuesAndAsksForReset) {
    TestPlugin p;
    // Two programs exist, so 2 is the first invalid index. A refused change must not ask for a
    // reset either.
    p.setProgram(2);
    p.setProgram(-1);
    EXPECT_TRUE(p.changes.empty());
    EXPECT_FALSE(p.resetPending.load());

    p.set(3, 4);
    p.setProgram(0);  // one value: only the first parameter changes
    EXPECT_EQ(p.currentProgram, 0);
    EXPECT_FLOAT_EQ(p.plainValue(0), 6);
    EXPECT_FLOAT_EQ(p.plainValue(3), 4);
    EXPECT_TRUE(p.resetPending.load());
}

TEST(Plugin, ProgramsWithoutProgramsChangeNothing) {
    TestPlugin p;
    p.programs.clear();
    p.setProgram(0);
    EXPECT_TRUE(p.changes.empty());
    EXPECT_FALSE(p.resetPending.load());
}

// A parameter is held when one of its lockFlags bits belongs to a lock parameter that is on. The
// lock state before the program change counts: program 1 itself switches lock off, yet steps keeps
// its 2 in that same call.
TEST(Plugin, LockedParametersKeepTheirValues) {
    TestPlugin p;
    p.lockFlags = {0, 0, 0, 1};  // "steps" follows lock bit 0
    p.set(3, 2);
    p.set(1, 1);  // lock on...
    p.setProgram(1);
    EXPECT_FLOAT_EQ(p.plainValue(3), 10) << "lockFlags act only with an MPE enable role bound";

    p.mpeParams[0] = 1;
    // Binding the role is enough here; the mpe parameter itself stays at 0 during the whole test.
    p.mpeParams[1] = 2;
    p.set(1, 1);
    p.set(3, 2);
    p.setProgram(1);
    EXPECT_FLOAT_EQ(p.plainValue(3), 2);
    EXPECT_FLOAT_EQ(p.plainValue(0), -6);
    EXPECT_FLOAT_EQ(p.plainValue(1), 0) << "the lock parameter itself is not locked";

    // The previous program wrote 0 to lock, so nothing holds steps now and it takes the program's
    // 10.
    p.set(3, 2);  // lock is now off: the program applies
    p.setProgram(1);
    EXPECT_FLOAT_EQ(p.plainValue(3), 10);

    p.mpeParams[5] = 0;  // second lock bit from "gain" (>= 0.5 plain)
    // The value 2 selects the second bit alone. Gain at 1 counts as on, although the program then
    // moves it to -6.
    p.lockFlags = {0, 0, 0, 2};
    p.set(0, 1);
    p.set(3, 2);
    p.setProgram(1);
    EXPECT_FLOAT_EQ(p.plainValue(3), 2);
}

// An answer of true wins even with an empty text; gain, which the plug-in declines, falls back to
// the parameter's own two decimals.
TEST(Plugin, DisplayTextPrefersFormatValue) {
    TestPlugin p;
    EXPECT_EQ(p.displayText(0), "0.00");
    EXPECT_EQ(p.displayText(3), "");
}

// The prepared flag decides whether prepare runs again, so a new rate or block size takes effect
// on resume once that flag is cleared. A block size of 0 is handed on unchanged. Pending MIDI
// input is dropped on resume.
TEST(Plugin, ResumePreparesOnceAndResetsEveryTime) {
    TestPlugin p;
    p.midiInCount = 5;
    p.internalResume();
    p.internalResume();
    EXPECT_EQ(p.prepares.size(), 1u);
    EXPECT_EQ(p.resets, 2);
    EXPECT_EQ(p.midiInCount, 0);

    p.sampleRate = 48000;
    p.maxBlockSize = 0;
    p.prepared = false;
    p.internalResume();
    const std::vector<std::pair<double, int>> expected{{44100.0, 128}, {48000.0, 0}};
    EXPECT_EQ(p.prepares, expected);
}

TEST(Log, WritesOnePrefixedLine) {
    testing::internal::CaptureStderr();
    zel::log("plain text, no conversions");
    zel::log("%d and %s", 42, "more");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[plugin] plain text, no conversions\n[plugin] 42 and more\n");
}

TEST(ProcessContext, Defaults) {
    const zel::ProcessContext c;
    EXPECT_EQ(c.inputs, nullptr);
    EXPECT_EQ(c.midiEvents, nullptr);
    EXPECT_EQ(c.numMidiEvents, 0);
    const zel::Transport& t = c.transport;
    EXPECT_FALSE(t.valid || t.playing || t.recording || t.looping || t.tempoValid || t.ppqValid);
    EXPECT_EQ(t.tempo, 120.0);
    EXPECT_EQ(t.ppqPosition + t.barStartPpq + t.loopStartPpq + t.loopEndPpq + t.samplePosition, 0.0);
    EXPECT_EQ(t.timeSigNumerator, 4);
    EXPECT_EQ(t.timeSigDenominator, 4);
}

}  // namespace
