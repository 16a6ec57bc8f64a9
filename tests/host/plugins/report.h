// Shared between the test plug-ins and the host tests: the plug-ins' fixed texts
// and the report each writes into its first output channel on every block, so
// that tests see through the record what the framework called.
#pragma once

namespace probe {

// 40 bytes: quotes, a backslash, a tab, byte 127 and a UTF-8 letter, then padding.
constexpr char kName[] = "Probe \"q\" \\ tab\tdel\x7f" "caf\xc3\xa9 long long name";
static_assert(sizeof kName == 41);
constexpr char kVendor[] = "A vendor string written well past the sixty-four bytes of its field";
static_assert(sizeof kVendor > 66);
constexpr char kLongName[] = "A parameter name far longer than the sixty-three bytes of the label field";
constexpr char kLongUnit[] = "a unit text longer than thirty-one characters";
constexpr char kEscapedId[] = "esc\"\\\t\x01\x1f\x7f\xc3\xa9";
constexpr char kLongProgram[] = "A program name longer than twenty-four";

// Parameter indices of the probe.
enum : int {
    kGain,     // Float -12..12, lock bit 1
    kLockA,    // Bool, first lock parameter
    kMpeOn,    // Bool, MPE enable
    kZone,     // Bool, MPE zone
    kMembers,  // Int 1..15
    kBend,     // Int 0..96
    kLockB,    // Bool, second lock parameter
    kSteps,    // Int -8..8, lock bit 0
    kEmpty,    // Choice without choices, not automatable
    kLong,     // Float with long name, unit and value text
    kTenth,    // Float 0.1..0.9
    kLogWide,  // Float, log mapping asked for bounds that cannot have it
    kEscaped,  // Float with the escaped id
    kLongId,   // Float with a 300-byte id
    kParams
};

// Samples of output channel 0 after each block.
enum : int {
    kPrepares,
    kResets,
    kPrepareRate,
    kPrepareBlock,
    kChanges,      // parameterChanged calls
    kChangeIndex,  // the last one's index
    kChangePlain,  // and plain value
    kExtraLoads,   // loadExtraState calls
    kReportSize
};

}  // namespace probe

namespace synth {

// Samples of output channel 0; channel 1 holds the offset of each MIDI event.
enum : int {
    kValid,
    kPlaying,
    kTempo,
    kPpq,
    kSamplePos,
    kSigNum,
    kSigDen,
    kEvents,
    kRate,
    kReportSize
};

}  // namespace synth
