// Probe: a test effect with everything the equaliser leaves out: programs, lock
// bits, bound MPE roles, extra state, long and escaped texts, unusual ranges.
// Every block writes a report of the framework's calls into output channel 0.
#include <atomic>
#include <string>
#include <vector>

#include "report.h"
#include "zel/zel.h"

namespace {

// Builds a plug-in that records what the framework calls on it and plays the record back as
// samples. The constructor declares parameters through this helper, then the MPE roles, lock flags
// and programs that refer to them by index. Later calls to prepare, reset, parameterChanged and
// loadExtraState update atomic members, which process copies into the first output channel. The
// helper sets only the common fields; unit, decimals, log and automatable are changed on the
// returned value before it is added.
zel::Param param(zel::Param::Kind kind, std::string id, std::string name, float lo, float hi, float def) {
    zel::Param p;
    p.kind = kind;
    p.id = std::move(id);
    p.name = std::move(name);
    p.min = lo;
    p.max = hi;
    p.defaultValue = def;
    return p;
}

}  // namespace

class Probe : public zel::Plugin {
  public:
    // The addParam calls must keep the order of the index enum in report.h, because tests, MPE
    // roles, lock flags and program values all go by position.
    Probe() {
        using K = zel::Param;
        name = probe::kName;
        vendor = probe::kVendor;
        uniqueId = static_cast<int32_t>(0xFEDCBA98u);  // prints as an unsigned number
        version = 7;
        numInputs = 3;
        numOutputs = 3;
        // Surfaces as initialDelay in the effect record.
        latency = 64;
        tailSize = 4410;

        zel::Param gain = param(K::Float, "gain", "Gain", -12, 12, 0);
        gain.unit = "dB";
        addParam(gain);
        addParam(param(K::Bool, "lock", "Lock A", 0, 1, 0));
        addParam(param(K::Bool, "mpe", "MPE", 0, 1, 0));
        addParam(param(K::Bool, "zone", "Zone", 0, 1, 0));
        addParam(param(K::Int, "members", "Members", 1, 15, 15));
        addParam(param(K::Int, "bend", "Bend", 0, 96, 48));
        addParam(param(K::Bool, "lock2", "Lock B", 0, 1, 0));
        addParam(param(K::Int, "steps", "Steps", -8, 8, 0));
        zel::Param empty = zel::choiceParam("empty", "Empty", {}, 0);
        empty.automatable = false;
        addParam(empty);
        zel::Param longer = param(K::Float, "long", probe::kLongName, 0, 1, 0.5f);
        longer.unit = probe::kLongUnit;
        longer.decimals = 40;
        addParam(longer);
        addParam(param(K::Float, "tenth", "Tenth", 0.1f, 0.9f, 0.5f));
        // A lower bound of -1 has no logarithm, so the log request cannot be honoured as it
        // stands.
        zel::Param wide = param(K::Float, "logwide", "Log wide", -1, 1, 0);
        wide.log = true;
        addParam(wide);
        addParam(param(K::Float, probe::kEscapedId, "Escapes", 0, 1, 0));
        addParam(param(K::Float, std::string(300, 'x'), "Long id", 0, 1, 0));

        // Each slot holds a parameter index, not a value. The two lock parameters take the first
        // and last of these six slots.
        mpeParams[0] = probe::kLockA;
        mpeParams[1] = probe::kMpeOn;
        mpeParams[2] = probe::kZone;
        mpeParams[3] = probe::kMembers;
        mpeParams[4] = probe::kBend;
        mpeParams[5] = probe::kLockB;
        lockFlags = {2, 0, 0, 0, 0, 0, 0, 1};  // gain: bit 1; steps: bit 0; shorter than params

        // Plain values in parameter order: gain 6, members 15, bend 48, steps 5. The list covers 8
        // of the 14 parameters, and the next program gives only gain.
        programs.push_back({probe::kLongProgram, {6, 0, 0, 0, 15, 48, 0, 5}});
        programs.push_back({"Quiet", {-6}});
    }

    void prepare(double rate, int block) override {
        prepareRate = rate;
        prepareBlock = block;
        ++prepares;
    }
    void reset() override { ++resets; }
    void parameterChanged(int index, float plain) override {
        changeIndex = index;
        changePlain = plain;
        ++changes;
    }
    void saveExtraState(std::vector<uint8_t>& out) override { out = extra; }
    void loadExtraState(const uint8_t* data, size_t size) override {
        // Copies the bytes, so the caller's buffer need not outlive the call.
        extra.assign(data, data + size);
        ++extraLoads;
    }

    void process(zel::ProcessContext& context) override {
        float* out = context.outputs[0];
        // Writes the whole report or nothing: a block under 8 samples leaves the output as it was.
        if (out == nullptr || context.numSamples < probe::kReportSize) return;
        out[probe::kPrepares] = static_cast<float>(prepares.load());
        out[probe::kResets] = static_cast<float>(resets.load());
        out[probe::kPrepareRate] = static_cast<float>(prepareRate.load());
        out[probe::kPrepareBlock] = static_cast<float>(prepareBlock.load());
        out[probe::kChanges] = static_cast<float>(changes.load());
        out[probe::kChangeIndex] = static_cast<float>(changeIndex.load());
        out[probe::kChangePlain] = changePlain.load();
        out[probe::kExtraLoads] = static_cast<float>(extraLoads.load());
    }

  private:
    // Atomic so that process can read them while another thread sets parameters. Each is
    // consistent only by itself, so index and plain value are not read as a pair. The index starts
    // at -1, which no real parameter has.
    std::atomic<int> prepares{0}, resets{0}, prepareBlock{0}, changes{0}, changeIndex{-1}, extraLoads{0};
    std::atomic<double> prepareRate{0.0};
    std::atomic<float> changePlain{0.0f};
    // Not atomic, unlike the counters: only the two extra-state methods use it, and process never
    // reads it.
    std::vector<uint8_t> extra;
};

ZEL_VST_ENTRY(Probe)
