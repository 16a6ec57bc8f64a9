// MIDI queues and the MPE settings extension.
//
// Threads: internalAddMidi and sendMidiOut run on the audio thread (hosts call
// effProcessEvents just before processReplacing), so the queues need no lock.
// The MPE calls run on the dispatcher's thread and touch parameters only through
// their atomic cells. Nothing here allocates.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "plugin.h"
#include "vst2.h"

namespace zel {

// Meaningful bytes of a short message with this status byte (1 to 3).
constexpr uint8_t midiMessageSize(uint8_t status) {
    if (status < 0xF0) return (status & 0xE0) == 0xC0 ? 2 : 3;  // program change, channel pressure: 2
    if (status == 0xF2) return 3;                               // song position
    if (status == 0xF1 || status == 0xF3) return 2;             // quarter frame, song select
    return 1;
}

// The record exchanged with the "MPEs" vendor request: 32-bit integers in host
// byte order, at least 64 bytes. The host owns it.
struct MpeSettingsRecord {
    int32_t size;                // bytes; at least 64
    int32_t valid;               // written 1 by a get request
    int32_t enabled;             // non-zero: on
    int32_t zone;                // 1: upper zone, else lower
    int32_t firstMemberChannel;  // 0-based; read by a set for the upper zone
    int32_t lastMemberChannel;   // 0-based; read by a set for the lower zone
    int32_t pitchBendRange;      // semitones
    int32_t reserved[9];
};
static_assert(sizeof(MpeSettingsRecord) == 64 && offsetof(MpeSettingsRecord, enabled) == 8 &&
              offsetof(MpeSettingsRecord, firstMemberChannel) == 16 && offsetof(MpeSettingsRecord, pitchBendRange) == 24 &&
              offsetof(MpeSettingsRecord, reserved) == 28);

// Commands of the "MPEs" vendor request.
enum : int {
    kMpeGetSettings = 1,
    kMpeSetSettings = 2,
};

// The outgoing list is handed to the host as a VstEvents.
static_assert(offsetof(Plugin::HostMidiOut::List, numEvents) == offsetof(VstEvents, numEvents) &&
              offsetof(Plugin::HostMidiOut::List, reserved) == offsetof(VstEvents, reserved) &&
              offsetof(Plugin::HostMidiOut::List, events) == offsetof(VstEvents, events));

namespace detail {

inline int32_t clampInt(int64_t v, int32_t lo, int32_t hi) {
    return static_cast<int32_t>(v < lo ? lo : (v > hi ? hi : v));
}

}  // namespace detail

// Copies the host's short MIDI messages into midiIn, in arrival order; other
// event types and null entries are skipped; a full queue drops the rest.
inline void Plugin::internalAddMidi(const VstEvents* events) {
    if (!events || events->numEvents <= 0) return;
    VstEvent* const* list = events->events;  // really numEvents entries
    for (VstInt32 i = 0; i < events->numEvents; ++i) {
        const VstEvent* event = list[i];
        if (!event || event->type != kVstMidiType) continue;
        if (midiInCount >= kMidiQueueSize) return;
        const VstMidiEvent& midi = *reinterpret_cast<const VstMidiEvent*>(event);
        MidiEvent& queued = midiIn[midiInCount++];
        queued.offset = midi.deltaFrames < 0 ? 0 : midi.deltaFrames;
        queued.status = static_cast<uint8_t>(midi.midiData[0]);
        queued.data1 = static_cast<uint8_t>(midi.midiData[1]);
        queued.data2 = static_cast<uint8_t>(midi.midiData[2]);
        queued.size = midiMessageSize(queued.status);
    }
}

// Hands the block's midiOut events to the host; without a host, or when the
// plug-in does not send MIDI, they stay and the next block discards them.
inline void Plugin::sendMidiOut() {
    if (midiOutCount <= 0 || !audioMaster || !effect || !sendsMidi) return;
    const int count = midiOutCount < kMidiQueueSize ? midiOutCount : kMidiQueueSize;
    for (int i = 0; i < count; ++i) {
        const MidiEvent& event = midiOut[i];
        VstMidiEvent& record = hostMidiOut.events[i];
        record.type = kVstMidiType;
        record.byteSize = static_cast<VstInt32>(sizeof(VstMidiEvent));
        record.deltaFrames = event.offset;
        record.flags = 0;
        record.noteLength = 0;
        record.noteOffset = 0;
        record.midiData[0] = static_cast<char>(event.status);
        record.midiData[1] = static_cast<char>(event.data1);
        record.midiData[2] = static_cast<char>(event.data2);
        record.midiData[3] = 0;
        record.detune = 0;
        record.noteOffVelocity = 0;
        record.reserved1 = 0;
        record.reserved2 = 0;
        hostMidiOut.pointers[i] = reinterpret_cast<VstEvent*>(&record);
    }
    hostMidiOut.list.numEvents = count;
    hostMidiOut.list.reserved = 0;
    std::memcpy(hostMidiOut.list.events, hostMidiOut.pointers, sizeof(VstEvent*) * static_cast<size_t>(count));
    audioMaster(effect, audioMasterProcessEvents, 0, 0, &hostMidiOut.list, 0.0f);
    midiOutCount = 0;
}

// Current MPE settings from the bound parameters; the defaults when no MPE
// enable parameter is bound. Counts are returned as the parameters hold them.
inline MpeSettings Plugin::mpe() const {
    MpeSettings settings;
    if (mpeParams[1] < 0) return settings;
    settings.enabled = plainValue(mpeParams[1]) >= 0.5f;
    if (mpeParams[2] >= 0) settings.zone = std::lroundf(plainValue(mpeParams[2])) == 1 ? 1 : 0;
    if (mpeParams[3] >= 0) settings.memberChannels = static_cast<int32_t>(std::lroundf(plainValue(mpeParams[3])));
    if (mpeParams[4] >= 0) settings.pitchBendRange = static_cast<int32_t>(std::lroundf(plainValue(mpeParams[4])));
    return settings;
}

// Sets a parameter from a plain value and reports it to the host as an
// automation; an unchanged value (or an invalid index) does nothing at all.
inline void Plugin::setAndNotify(int index, float plain) {
    if (index < 0 || index >= paramCount()) return;
    if (plainValue(index) == plain) return;
    setNormalised(index, params[static_cast<size_t>(index)].toNormalised(plain));
    if (audioMaster && effect) audioMaster(effect, audioMasterAutomate, index, 0, nullptr, normalisedValue(index));
}

inline void Plugin::setMpe(const MpeSettings& settings) {
    if (mpeParams[1] < 0) return;
    setAndNotify(mpeParams[1], settings.enabled ? 1.0f : 0.0f);
    setAndNotify(mpeParams[2], settings.zone == 1 ? 1.0f : 0.0f);
    setAndNotify(mpeParams[3], static_cast<float>(detail::clampInt(settings.memberChannels, 1, 15)));
    setAndNotify(mpeParams[4], static_cast<float>(detail::clampInt(settings.pitchBendRange, 0, 96)));
}

// The "MPEs" vendor request: 1 for a handled get or set, else 0 with the record
// untouched. `data` points at an MpeSettingsRecord owned by the host.
inline int Plugin::internalMpeExtension(int command, void* data) {
    if (!data || mpeParams[1] < 0) return 0;
    MpeSettingsRecord record;
    std::memcpy(&record.size, data, sizeof record.size);
    if (record.size < static_cast<int32_t>(sizeof(MpeSettingsRecord))) return 0;

    if (command == kMpeGetSettings) {
        const MpeSettings settings = mpe();
        const int32_t n = detail::clampInt(settings.memberChannels, 1, 15);
        const bool upper = settings.zone == 1;
        record.valid = 1;
        record.enabled = settings.enabled ? 1 : 0;
        record.zone = upper ? 1 : 0;
        record.firstMemberChannel = upper ? 15 - n : 1;
        record.lastMemberChannel = upper ? 14 : n;
        record.pitchBendRange = settings.pitchBendRange;
        std::memset(record.reserved, 0, sizeof record.reserved);
        // Everything after `size`, which stays as the host wrote it.
        std::memcpy(static_cast<unsigned char*>(data) + offsetof(MpeSettingsRecord, valid), &record.valid,
                    sizeof(MpeSettingsRecord) - offsetof(MpeSettingsRecord, valid));
        return 1;
    }
    if (command == kMpeSetSettings) {
        std::memcpy(&record, data, sizeof record);
        MpeSettings settings;
        settings.enabled = record.enabled != 0;
        settings.zone = record.zone == 1 ? 1 : 0;
        const int64_t members = settings.zone == 1 ? int64_t{15} - record.firstMemberChannel : int64_t{record.lastMemberChannel};
        settings.memberChannels = detail::clampInt(members, 1, 15);
        settings.pitchBendRange = detail::clampInt(record.pitchBendRange, 0, 96);
        setMpe(settings);
        setAndNotify(mpeParams[0], settings.enabled ? 1.0f : 0.0f);
        return 1;
    }
    return 0;
}

}  // namespace zel
