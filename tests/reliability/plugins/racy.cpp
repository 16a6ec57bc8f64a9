// A test effect that breaks the threading rules on purpose: the control
// thread's parameterChanged writes a plain member that the audio thread reads.
// ThreadSanitizer must report it.
#include "gain_effect.h"

namespace {

class Racy : public faulty::GainEffect {
  public:
    Racy() : GainEffect("Racy", vstFourCC("ZRcy")) {}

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
