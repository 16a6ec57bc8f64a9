// The stereo gain effect the deliberately faulty test plug-ins are built on:
// two inputs, two outputs and one parameter, "Gain", at 1.
#pragma once

#include "zel/zel.h"

namespace faulty {

class GainEffect : public zel::Plugin {
  protected:
    GainEffect(const char* effectName, int32_t id) {
        name = effectName;
        vendor = "Brevanto";
        uniqueId = id;
        version = 1;
        numInputs = 2;
        numOutputs = 2;
        zel::Param gain;
        gain.id = "gain";
        gain.name = "Gain";
        gain.defaultValue = 1.0f;
        addParam(gain);
    }
};

}  // namespace faulty
