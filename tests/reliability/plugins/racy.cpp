// A test effect that breaks the threading rules on purpose: the control
// thread's parameterChanged writes a plain member that the audio thread reads.
// ThreadSanitizer must report it.
#include "zel/zel.h"

namespace {

class Racy : public zel::Plugin {
  public:
    Racy() {
        name = "Racy";
        vendor = "Brevanto";
        uniqueId = vstFourCC("ZRcy");
        version = 1;
        numInputs = 2;
        numOutputs = 2;
        zel::Param gain;
        gain.id = "gain";
        gain.name = "Gain";
        gain.defaultValue = 1.0f;
        addParam(gain);
    }

    void parameterChanged(int, float plain) override { gain = plain; }

    void process(zel::ProcessContext& context) override {
        for (int c = 0; c < context.numOutputs; ++c) {
            float* out = context.outputs[c];
            const float* in = context.inputs != nullptr ? context.inputs[c] : nullptr;
            if (out == nullptr) continue;
            for (int k = 0; k < context.numSamples; ++k) out[k] = in != nullptr ? in[k] * gain : 0.0f;
        }
    }

  private:
    float gain = 1.0f;
};

}  // namespace

ZEL_VST_ENTRY(Racy)
