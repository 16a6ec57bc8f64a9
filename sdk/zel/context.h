// Process context: what one block hands to Plugin::process. Filled on the audio
// thread by the block driver and valid only during that process call; it points
// at the host's buffers and the plug-in's own MIDI queue and owns nothing.
#pragma once

#include <cstdint>

namespace zel {

// One short MIDI message, `offset` samples into the block (never negative).
struct MidiEvent {
    int32_t offset = 0;
    uint8_t status = 0;
    uint8_t data1 = 0;
    uint8_t data2 = 0;
    uint8_t size = 0;  // meaningful bytes, 1 to 3, derived from status
};

struct ProcessContext {
    // The host's transport; the defaults stand when the host tells nothing.
    struct Transport {
        bool valid = false;
        bool playing = false;
        bool recording = false;
        bool looping = false;
        bool tempoValid = false;
        bool ppqValid = false;
        double tempo = 120.0;
        double ppqPosition = 0.0;
        double barStartPpq = 0.0;
        double loopStartPpq = 0.0;
        double loopEndPpq = 0.0;
        double samplePosition = 0.0;
        int32_t timeSigNumerator = 4;
        int32_t timeSigDenominator = 4;
    };

    float** inputs = nullptr;   // host's input channels; may be null
    float** outputs = nullptr;  // host's output channels; single entries may be null
    int32_t numInputs = 0;      // the plug-in's declared counts
    int32_t numOutputs = 0;
    int32_t numSamples = 0;     // at least 1
    const MidiEvent* midiEvents = nullptr;  // sorted by offset, each below numSamples
    int32_t numMidiEvents = 0;
    double sampleRate = 0.0;
    Transport transport;
};

using Transport = ProcessContext::Transport;

}  // namespace zel
