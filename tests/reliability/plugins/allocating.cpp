// A test effect that breaks the audio thread's rules on purpose: every block
// goes through a freshly allocated buffer. The realtime check must catch it.
#include <vector>

#include "gain_effect.h"

namespace {

class Allocating : public faulty::GainEffect {
  public:
    Allocating() : GainEffect("Allocating", vstFourCC("ZAlc")) {}

    void process(zel::ProcessContext& context) override {
        const float g = plainValue(0);
        for (int c = 0; c < context.numOutputs; ++c) {
            float* out = context.outputs[c];
            if (out == nullptr) continue;
            const float* in = context.inputs != nullptr ? context.inputs[c] : nullptr;
            std::vector<float> scratch(in != nullptr ? in : out, (in != nullptr ? in : out) + context.numSamples);
            for (int k = 0; k < context.numSamples; ++k) out[k] = in != nullptr ? scratch[static_cast<size_t>(k)] * g : 0.0f;
        }
    }
};

}  // namespace

ZEL_VST_ENTRY(Allocating)
