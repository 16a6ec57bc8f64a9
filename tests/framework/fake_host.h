// A stand-in for the host behind audioMasterCallback: it records every call,
// answers audioMasterGetTime with its `time` record (or null) and keeps a copy
// of each event list it is sent. Found again through the effect's resvd1 field,
// which belongs to the host.
#pragma once

#include <stdexcept>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "zel/zel.h"

namespace fakehost {

// The pointer argument is not kept. For event lists the contents are copied into Host::received
// while the call lasts.
struct Call {
    VstInt32 opcode;
    VstInt32 index;
    VstIntPtr value;
    float opt;
};

struct Host {
    AEffect effect{};
    std::vector<Call> calls;
    bool answerTime = true;
    VstTimeInfo time{};
    std::vector<std::vector<VstMidiEvent>> received;  // one entry per audioMasterProcessEvents
    std::vector<VstIntPtr> reservedFields;             // VstEvents::reserved of each list
    std::vector<std::string>* log = nullptr;           // optional shared call log

    // resvd1 holds this object's own address, so a copy would lead the callback back to the
    // original. That is why copying is deleted below.
    Host() { effect.resvd1 = reinterpret_cast<VstIntPtr>(this); }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // The plugin is left with raw pointers into this host, so the host must be alive whenever the
    // plugin may call it.
    void attach(zel::Plugin& plugin) {
        effect.object = &plugin;
        plugin.effect = &effect;
        plugin.audioMaster = &Host::callback;
    }

    int count(VstInt32 opcode) const {
        int n = 0;
        for (const Call& c : calls) n += c.opcode == opcode;
        return n;
    }

    static VstIntPtr ZEL_VSTCALL callback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                          float opt) {
        // A static callback has only the effect to find its host by, so effect must not be null.
        Host& host = *reinterpret_cast<Host*>(effect->resvd1);
        host.calls.push_back({opcode, index, value, opt});
        if (host.log) host.log->push_back("host " + std::to_string(opcode));
        if (opcode == audioMasterGetTime) return host.answerTime ? reinterpret_cast<VstIntPtr>(&host.time) : 0;
        if (opcode == audioMasterProcessEvents) {
            const VstEvents& list = *static_cast<const VstEvents*>(ptr);
            // Taken as a plain pointer because numEvents may exceed the array length that
            // VstEvents declares.
            VstEvent* const* events = list.events;
            std::vector<VstMidiEvent> copy;
            // Copies each entry as a full VstMidiEvent, so the sender's list must hold nothing but
            // non-null MIDI events.
            for (VstInt32 i = 0; i < list.numEvents; ++i) copy.push_back(*reinterpret_cast<VstMidiEvent*>(events[i]));
            host.received.push_back(copy);
            host.reservedFields.push_back(list.reserved);
        }
        return 0;
    }
};

// A VstEvents list of any length, as a host builds one; owns its events.
class EventList {
  public:
    // The header stores raw addresses of the records, so both vectors get their room up front and
    // must never reallocate. Returning a list by value still works: a move hands over the heap
    // blocks and the addresses stay the same.
    explicit EventList(size_t capacity = 2048) : header_(new Header{}) {
        midi_.reserve(capacity);
        sysex_.reserve(capacity);
    }

    EventList& midi(int deltaFrames, int status, int data1 = 0, int data2 = 0) {
        VstMidiEvent e{};
        e.type = kVstMidiType;
        e.byteSize = sizeof(VstMidiEvent);
        e.deltaFrames = deltaFrames;
        e.midiData[0] = static_cast<char>(status);
        e.midiData[1] = static_cast<char>(data1);
        e.midiData[2] = static_cast<char>(data2);
        if (midi_.size() == midi_.capacity()) throw std::length_error("EventList full");  // records must not move
        midi_.push_back(e);
        return add(reinterpret_cast<VstEvent*>(&midi_.back()));
    }

    EventList& sysex(int deltaFrames) {
        VstMidiSysexEvent e{};
        e.type = kVstSysExType;
        e.byteSize = sizeof(VstMidiSysexEvent);
        e.deltaFrames = deltaFrames;
        // Same guard as for MIDI records: growing would leave the header with stale pointers.
        if (sysex_.size() == sysex_.capacity()) throw std::length_error("EventList full");
        sysex_.push_back(e);
        return add(reinterpret_cast<VstEvent*>(&sysex_.back()));
    }

    // The null entry takes a slot and counts in numEvents.
    EventList& null() { return add(nullptr); }

    const VstEvents* get() const { return reinterpret_cast<const VstEvents*>(header_.get()); }

  private:
    // Room for both kinds at the default capacity, 2048 + 2048. Null entries use the same slots.
    static constexpr int kMaxEvents = 4096;
    struct Header {
        VstInt32 numEvents;
        VstIntPtr reserved;
        VstEvent* events[kMaxEvents];
    };
    // get() passes a Header off as a VstEvents, which works only while the pointer array starts at
    // the same offset in both.
    static_assert(offsetof(Header, events) == offsetof(VstEvents, events));

    EventList& add(VstEvent* e) {
        if (header_->numEvents == kMaxEvents) throw std::length_error("EventList full");
        header_->events[header_->numEvents++] = e;
        return *this;
    }

    std::unique_ptr<Header> header_;
    std::vector<VstMidiEvent> midi_;
    std::vector<VstMidiSysexEvent> sysex_;
};

}  // namespace fakehost
