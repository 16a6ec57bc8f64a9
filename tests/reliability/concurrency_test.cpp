// Concurrency: while the audio thread processes at least 500 blocks (each
// preceded by its MIDI events, as hosts do), and on until the other two threads
// have each had some rounds (a loaded machine may start them late), an
// automation thread hammers setParameter,
// getParameter, text entry and value texts, and a control thread hammers chunk
// saves and loads, descriptor requests and the bulk set and get. Run under
// ThreadSanitizer in the sanitizer build; here it checks the results.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "contract.h"
#include "harness.h"

namespace {

// The audio thread decides when the test ends: it raises done, and the other two loop until they
// see it. Each thread has its own generator with a fixed seed, so the random sequences repeat
// between runs although the interleaving does not.
TEST(Concurrency, AudioWhileAutomationAndControlThreadsHammer) {
    auto library = rel::openLibrary();
    ASSERT_NE(library, nullptr);
    rel::Plugin fx(library);
    ASSERT_TRUE(fx);
    const int n = fx.numParams();
    constexpr int kFrames = 256;
    constexpr int kBlocks = 500;
    constexpr int kMaxBlocks = 20000;  // gives up waiting for the other threads
    // The control thread rotates through six kinds of work, so 20 rounds run each kind at least
    // three times.
    constexpr int kMinRounds = 20;
    fx.configure(48000, kFrames);
    const std::vector<uint8_t> initial = fx.fx().getChunk();
    ASSERT_FALSE(initial.empty());

    std::atomic<int> started{0};
    std::atomic<bool> done{false};
    // Holds every thread until all have arrived. The 3 must equal the number of threads that call
    // this, or they would spin forever.
    auto waitForAll = [&] {
        started.fetch_add(1);
        while (started.load() < 3) std::this_thread::yield();
    };

    std::atomic<int> automationRounds{0}, controlRounds{0};
    auto othersRan = [&] { return automationRounds.load() >= kMinRounds && controlRounds.load() >= kMinRounds; };

    // These are plain variables because only the audio thread touches them while it runs. The main
    // thread reads them after the join, which orders the accesses.
    int badSamples = 0, unbounded = 0, blocks = 0;
    bool canaries = true;
    std::thread audio([&] {
        waitForAll();
        rel::Audio buffers(2, kFrames, false);
        std::mt19937 rng(1);
        VstMidiEvent notes[4]{};
        // Repeats the layout of VstEvents, whose own array is declared with only two entries, with
        // room for four.
        struct {
            VstInt32 numEvents;
            VstIntPtr reserved;
            VstEvent* events[4];
        } list{};
        // Runs at least 500 blocks, then goes on until both other threads have had their rounds,
        // but never past 20000.
        for (; blocks < kMaxBlocks && (blocks < kBlocks || !othersRan()); ++blocks) {
            list.numEvents = 4;
            for (int e = 0; e < 4; ++e) {
                notes[e].type = kVstMidiType;
                notes[e].byteSize = sizeof(VstMidiEvent);
                // Keeps the offset between 0 and 255, inside the block that follows.
                notes[e].deltaFrames = static_cast<VstInt32>(rng() % kFrames);
                // Note-on for channels 1 to 4, one event each.
                notes[e].midiData[0] = static_cast<char>(0x90 + e);
                notes[e].midiData[1] = 60;
                notes[e].midiData[2] = 100;
                list.events[e] = reinterpret_cast<VstEvent*>(&notes[e]);
            }
            fx.processEvents(reinterpret_cast<VstEvents*>(&list));
            for (int c = 0; c < 2; ++c) rel::fillSignal(buffers.in(c), kFrames, rel::Signal::Noise, 0, c, rng);
            fx.process(buffers, kFrames);
            // Once false this stays false, so damage in an early block is not hidden by later
            // ones.
            canaries = canaries && buffers.intact();
            for (int c = 0; c < 2; ++c)
                for (int k = 0; k < kFrames; ++k) {
                    const float v = buffers.out(c)[k];
                    // Tested first because a NaN compares false with any limit and would slip past
                    // the check below. Infinities are counted here as well.
                    if (!std::isfinite(v)) ++badSamples;
                    else if (std::fabs(v) > 1000.0f) ++unbounded;
                }
        }
        // Has to follow the loop on every path, since the other threads run until they see it and
        // their joins would otherwise never return.
        done.store(true);
    });

    std::thread automation([&] {
        waitForAll();
        std::mt19937 rng(2);
        const auto& texts = rel::interestingTexts();
        char display[32];
        for (int round = 0; !done.load(); ++round) {
            const int i = static_cast<int>(rng() % static_cast<unsigned>(n));
            fx.fx().setParameter(i, rel::hostileNormalised(rng));
            (void)fx.fx().getParameter(static_cast<int>(rng() % static_cast<unsigned>(n)));
            if (round % 4 == 0) {
                // A copy, because the dispatcher takes a writable pointer and the table of texts
                // is used by the control thread too.
                std::string t = texts[rng() % texts.size()];
                fx.dispatch(effString2Parameter, i, 0, t.data());
                fx.dispatch(effGetParamDisplay, i, 0, display);
            }
            automationRounds.fetch_add(1);
        }
    });

    std::thread control([&] {
        waitForAll();
        std::mt19937 rng(3);
        std::vector<uint8_t> saved = initial;
        VstParameterProperties props;
        char name[32];
        for (int round = 0; !done.load(); ++round) {
            switch (round % 6) {
                case 0: saved = fx.fx().getChunk(); break;
                case 1: {
                    std::vector<uint8_t> chunk = rng() % 2 ? saved : initial;
                    // About one load in three has a byte altered. The result of setChunk is
                    // ignored because a damaged chunk may be refused; what matters is how the
                    // plug-in behaves afterwards.
                    if (rng() % 3 == 0 && !chunk.empty()) chunk[rng() % chunk.size()] ^= static_cast<uint8_t>(rng());
                    fx.fx().setChunk(chunk);
                    break;
                }
                case 2: {
                    const std::string json = fx.fx().descriptor();
                    // The closing brace is a cheap sign that the text was not cut short while
                    // other threads changed the state.
                    if (json.empty() || json.back() != '}') ADD_FAILURE() << "broken descriptor while processing";
                    break;
                }
                case 3: {
                    std::vector<float> plain = fx.fx().plainValues();
                    // The same span is used for every parameter, whatever its own range.
                    for (float& v : plain) v = std::uniform_real_distribution<float>(-12, 12)(rng);
                    fx.fx().setPlainValues(plain);
                    break;
                }
                case 4: {
                    const std::string t = rel::interestingTexts()[rng() % rel::interestingTexts().size()];
                    fx.fx().setParameterText(static_cast<int>(rng() % static_cast<unsigned>(n)), t);
                    break;
                }
                default:
                    // The round number is never negative, so the remainder is a valid index and
                    // steps through the parameters.
                    fx.dispatch(effGetParameterProperties, round % n, 0, &props);
                    fx.dispatch(effGetParamName, round % n, 0, name);
                    fx.dispatch(effCanDo, 0, 0, const_cast<char*>("receiveVstTimeInfo"));
                    break;
            }
            controlRounds.fetch_add(1);
        }
    });

    audio.join();
    automation.join();
    control.join();

    EXPECT_TRUE(canaries) << "a canary around the audio buffers changed";
    EXPECT_EQ(badSamples, 0) << "non-finite output samples";
    EXPECT_EQ(unbounded, 0) << "output samples beyond 1000";
    // Fails when the audio thread gave up at its block limit, because the overlap that this test
    // is about was then too short.
    EXPECT_TRUE(othersRan()) << "automation rounds " << automationRounds.load() << ", control rounds "
                             << controlRounds.load();
    for (int i = 0; i < n; ++i) {
        const float v = fx.fx().getParameter(i);
        // Whatever was written before, the stored values must be normalised. A NaN fails too, as
        // both comparisons are false.
        EXPECT_TRUE(v >= 0.0f && v <= 1.0f) << "parameter " << i << " holds " << v;
    }
    // Saving, loading and saving again must give identical bytes. This is done after the joins, so
    // no other thread can change a value in between.
    const std::vector<uint8_t> chunk = fx.fx().getChunk();
    ASSERT_TRUE(fx.fx().setChunk(chunk));
    EXPECT_EQ(fx.fx().getChunk(), chunk);
    std::printf("blocks %d, automation rounds %d, control rounds %d\n", blocks, automationRounds.load(),
                controlRounds.load());
}

}  // namespace
