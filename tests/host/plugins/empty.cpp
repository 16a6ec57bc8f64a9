// Empty: a test effect without parameters or programs. Output channel 0 reports
// the prepare and reset calls: sample 0 prepares, sample 1 resets.
#include "zel/zel.h"

class Empty : public zel::Plugin {
  public:
    Empty() {
        name = "Empty";
        vendor = "Brevanto";
        numOutputs = 1;
    }
    void prepare(double, int) override { ++prepares; }
    void reset() override { ++resets; }
    void process(zel::ProcessContext& c) override {
        if (c.numSamples < 2) return;
        c.outputs[0][0] = static_cast<float>(prepares);
        c.outputs[0][1] = static_cast<float>(resets);
    }

  private:
    int prepares = 0, resets = 0;
};

ZEL_VST_ENTRY(Empty)
