// Synth: a test instrument that sends MIDI. Every block echoes its incoming
// events to the host and reports the transport and the block in output
// channel 0, the events' offsets in channel 1.
#include "report.h"
#include "zel/zel.h"

class Synth : public zel::Plugin {
  public:
    Synth() {
        name = "Synth";
        vendor = "Brevanto";
        uniqueId = vstFourCC("ZSyn");
        version = 1;
        isInstrument = true;
        sendsMidi = true;
        numInputs = 0;
        numOutputs = 3;
        zel::Param volume;
        volume.id = "volume";
        volume.name = "Volume";
        addParam(volume);
    }

    void process(zel::ProcessContext& c) override {
        for (int i = 0; i < c.numMidiEvents && midiOutCount < zel::kMidiQueueSize; ++i) midiOut[midiOutCount++] = c.midiEvents[i];
        float* report = c.outputs[0];
        float* offsets = c.outputs[1];
        if (c.numSamples < synth::kReportSize) return;
        report[synth::kValid] = c.transport.valid;
        report[synth::kPlaying] = c.transport.playing;
        report[synth::kTempo] = static_cast<float>(c.transport.tempo);
        report[synth::kPpq] = static_cast<float>(c.transport.ppqPosition);
        report[synth::kSamplePos] = static_cast<float>(c.transport.samplePosition);
        report[synth::kSigNum] = static_cast<float>(c.transport.timeSigNumerator);
        report[synth::kSigDen] = static_cast<float>(c.transport.timeSigDenominator);
        report[synth::kEvents] = static_cast<float>(c.numMidiEvents);
        report[synth::kRate] = static_cast<float>(c.sampleRate);
        for (int i = 0; i < c.numMidiEvents && i < c.numSamples; ++i) offsets[i] = static_cast<float>(c.midiEvents[i].offset);
    }
};

ZEL_VST_ENTRY(Synth)
