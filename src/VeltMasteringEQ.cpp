// Velt Mastering EQ: a stereo mastering equaliser. Two sides (left/right or
// mid/side) with seven stepped peaking bands, an In and a Half switch and a
// stepped gain each; Link, Mode, elliptic cut filters, a fixed tilt and an
// output level. 24 parameters, no editor.
#include <cmath>
#include <cstring>
#include <string>

#include "zel/zel.h"

namespace {

constexpr int kBands = 7;
constexpr const char* kBandId[kBands] = {"50", "130", "320", "800", "2k", "5k", "12k"};
constexpr const char* kBandName[kBands] = {"50", "130", "320", "800", "2k", "5k", "12.5k"};

// Parameter indices.
enum : int {
    kOut = 0,
    kSideBase = 1,  // side s: bands at 1 + 10s .. 7 + 10s, then In, Half, Gain
    kLink = 21,
    kMode = 22,
    kFilter = 23,
    kParamCount = 24,
};
constexpr int kSideStride = 10;
constexpr int kInOffset = 7;
constexpr int kHalfOffset = 8;
constexpr int kGainOffset = 9;

}  // namespace

class VeltMasteringEQ : public zel::Plugin {
  public:
    VeltMasteringEQ() {
        name = "Velt Mastering EQ";
        vendor = "Brevanto";
        uniqueId = vstFourCC("VtEq");
        version = 1000;
        isInstrument = false;
        numInputs = 2;
        numOutputs = 2;
        wantsMidi = false;
        sendsMidi = false;
        latency = 0;
        tailSize = 1;

        addParam(floatParam("out", "Output", "dB", -12, 12, 0, 1));
        const char* idPrefix[2] = {"lm", "rs"};
        const char* namePrefix[2] = {"L/M ", "R/S "};
        for (int side = 0; side < 2; ++side) {
            const std::string id = idPrefix[side];
            const std::string nm = namePrefix[side];
            for (int band = 0; band < kBands; ++band)
                addParam(intParam(id + kBandId[band], nm + kBandName[band], "dB", -8, 8, 0));
            addParam(boolParam(id + "in", nm + "In", true));
            addParam(boolParam(id + "half", nm + "Half", false));
            addParam(intParam(id + "gain", nm + "Gain", "dB", -8, 8, 0));
        }
        addParam(boolParam("link", "Link", true));
        addParam(zel::choiceParam("mode", "Mode", {"Left/Right", "Mid/Side"}, 0));
        addParam(zel::choiceParam("filter", "Filter", {"Off", "70 Hz", "15 kHz", "70 + 15k"}, 0));

        if (paramCount() != kParamCount) zel::log("Velt Mastering EQ: parameter count mismatch");
    }

    bool formatValue(int index, float plainValue, std::string& text) override {
        char buf[24];
        if (index == kOut) {
            zel::text::formatFixed(buf, sizeof buf, plainValue, 1, true);
        } else if (isBand(index)) {
            // "Peak 3", "Dip 2" or "0".
            const long v = std::lroundf(plainValue);
            const char* word = v > 0 ? "Peak " : v < 0 ? "Dip " : "";
            const size_t n = std::strlen(word);
            std::memcpy(buf, word, n);
            zel::text::formatInt(buf + n, sizeof buf - n, v < 0 ? -v : v);
        } else if (index == kSideBase + kGainOffset || index == kSideBase + kSideStride + kGainOffset) {
            zel::text::formatInt(buf, sizeof buf, std::lroundf(plainValue), true);
        } else {
            return false;
        }
        text = buf;
        return true;
    }

    void process(zel::ProcessContext&) override {}

  private:
    static bool isBand(int index) {
        for (int side = 0; side < 2; ++side) {
            const int first = kSideBase + side * kSideStride;
            if (index >= first && index < first + kBands) return true;
        }
        return false;
    }

    static zel::Param floatParam(const char* id, const char* nm, const char* unit, float lo, float hi, float def,
                                 int decimals) {
        zel::Param p;
        p.id = id;
        p.name = nm;
        p.unit = unit;
        p.min = lo;
        p.max = hi;
        p.defaultValue = def;
        p.decimals = decimals;
        return p;
    }

    static zel::Param intParam(const std::string& id, const std::string& nm, const char* unit, float lo, float hi,
                               float def) {
        zel::Param p;
        p.kind = zel::Param::Int;
        p.id = id;
        p.name = nm;
        p.unit = unit;
        p.min = lo;
        p.max = hi;
        p.defaultValue = def;
        p.decimals = 0;
        return p;
    }

    static zel::Param boolParam(const std::string& id, const std::string& nm, bool on) {
        zel::Param p;
        p.kind = zel::Param::Bool;
        p.id = id;
        p.name = nm;
        p.defaultValue = on ? 1.0f : 0.0f;
        return p;
    }
};

// The exported entry point: one VeltMasteringEQ per VSTPluginMain call.
ZEL_VST_ENTRY(VeltMasteringEQ)
