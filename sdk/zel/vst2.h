// The VST 2.4 binary interface: the records, opcodes, flags and callback types
// that a host and a plug-in exchange. Written from the published layout facts;
// every record's size and key offsets are checked below for 64-bit targets
// (Linux, macOS, Windows) and for 32-bit ARM hard-float.
//
// Threads, per host practice: processReplacing and effProcessEvents arrive on the
// audio thread; setParameter/getParameter on any thread; everything else on a
// control thread. All pointers passed across stay owned by the side that made them.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
// The convention is part of every function pointer type below, so host and plug-in agree on who
// clears the stack. It matters on 32-bit x86 Windows; 64-bit Windows compilers accept the keyword
// and ignore it.
#define ZEL_VSTCALL __cdecl
#else
#define ZEL_VSTCALL
#endif

extern "C" {

typedef int16_t VstInt16;
typedef int32_t VstInt32;
// Pointer-sized, so one value argument or return can carry either an integer or an address. It is
// 8 bytes on 64-bit targets and 4 on 32-bit ones, which is why records holding it need separate
// layout checks.
typedef intptr_t VstIntPtr;

// Declared ahead because the callback types take an AEffect pointer while the record itself holds
// members of those types.
struct AEffect;

// Host callback and the record's function pointers. Arguments of the six-argument
// calls: effect, opcode, index, value, ptr, opt.
typedef VstIntPtr(ZEL_VSTCALL* audioMasterCallback)(AEffect*, VstInt32, VstInt32, VstIntPtr, void*, float);
typedef VstIntPtr(ZEL_VSTCALL* AEffectDispatcherProc)(AEffect*, VstInt32, VstInt32, VstIntPtr, void*, float);
// Inputs come before outputs, both as arrays with one buffer pointer per channel; the last
// argument is the number of frames in the block.
typedef void(ZEL_VSTCALL* AEffectProcessProc)(AEffect*, float**, float**, VstInt32);
typedef void(ZEL_VSTCALL* AEffectProcessDoubleProc)(AEffect*, double**, double**, VstInt32);
typedef void(ZEL_VSTCALL* AEffectSetParameterProc)(AEffect*, VstInt32, float);
typedef float(ZEL_VSTCALL* AEffectGetParameterProc)(AEffect*, VstInt32);

// The effect record. Allocated by the plug-in, held by the host until effClose.
struct AEffect {
    // Four bytes wide, so on 64-bit targets four bytes of padding follow and dispatcher lands at
    // offset 8; on 32-bit ones it follows directly at 4.
    VstInt32 magic;  // kEffectMagic
    AEffectDispatcherProc dispatcher;
    AEffectProcessProc process;  // deprecated accumulating call
    AEffectSetParameterProc setParameter;
    AEffectGetParameterProc getParameter;
    // Five 32-bit fields run from here to flags. On 64-bit targets they fill offsets 40 to 59, and
    // padding moves resvd1 to 64; on 32-bit ones they fill 20 to 39 and resvd1 follows at 40.
    VstInt32 numPrograms;
    VstInt32 numParams;
    VstInt32 numInputs;
    VstInt32 numOutputs;
    VstInt32 flags;
    VstIntPtr resvd1;  // belongs to the host
    VstIntPtr resvd2;  // belongs to the host
    VstInt32 initialDelay;
    VstInt32 realQualities;
    VstInt32 offQualities;
    float ioRatio;
    // The function pointers are plain C calls without a this pointer, so this field is how such a
    // call gets from the record back to its object.
    void* object;  // the plug-in object
    void* user;
    VstInt32 uniqueID;
    VstInt32 version;
    AEffectProcessProc processReplacing;
    AEffectProcessDoubleProc processDoubleReplacing;
    // Reserved tail that fixes the record's size: 136 + 56 = 192 bytes on 64-bit targets, 88 + 56
    // = 144 on 32-bit. A field added before it would shift the offsets checked below.
    char future[56];
};

// One generic event; the host's list holds pointers to records of this prefix.
struct VstEvent {
    VstInt32 type;
    VstInt32 byteSize;
    VstInt32 deltaFrames;
    VstInt32 flags;
    // Covers the type-specific part, offsets 16 to 31. For a MIDI event these are the bytes from
    // noteLength to reserved2. A system exclusive record is 48 bytes on 64-bit targets, so copying
    // one as a VstEvent would cut it short.
    char data[16];
};

struct VstMidiEvent {
    VstInt32 type;  // kVstMidiType
    VstInt32 byteSize;  // 32
    VstInt32 deltaFrames;
    VstInt32 flags;
    VstInt32 noteLength;
    VstInt32 noteOffset;
    // Raw message bytes, status first. Plain char is signed on some targets, where a note-on
    // status of 0x90 reads as -112, so convert through unsigned char before comparing or masking.
    char midiData[4];
    char detune;
    char noteOffVelocity;
    char reserved1;
    char reserved2;
};

// The first four fields sit at the same offsets as in VstEvent, so type can be read through the
// generic record before choosing this view.
struct VstMidiSysexEvent {
    VstInt32 type;  // kVstSysExType
    VstInt32 byteSize;
    VstInt32 deltaFrames;
    VstInt32 flags;
    VstInt32 dumpBytes;
    VstIntPtr resvd1;
    // Points to dumpBytes bytes held outside the record. Copying the record copies the address,
    // not the message.
    char* sysexDump;
    VstIntPtr resvd2;
};

// A list of events; `events` really holds numEvents entries.
struct VstEvents {
    VstInt32 numEvents;
    VstIntPtr reserved;
    // The bound of 2 is nominal, so sizeof does not measure a longer list. Five events on a 64-bit
    // target need 16 + 5 * 8 = 56 bytes, while sizeof gives 32. Loop to numEvents.
    VstEvent* events[2];
};

// Eight doubles come first, then six 32-bit fields: 64 + 24 = 88 bytes with no padding. Many
// fields mean something only when their bit in flags is set, so test the bit before reading.
struct VstTimeInfo {
    double samplePos;
    double sampleRate;
    double nanoSeconds;
    double ppqPos;
    double tempo;
    double barStartPos;
    double cycleStartPos;
    double cycleEndPos;
    VstInt32 timeSigNumerator;
    VstInt32 timeSigDenominator;
    VstInt32 smpteOffset;
    VstInt32 smpteFrameRate;
    VstInt32 samplesToNextClock;
    VstInt32 flags;
};

struct VstPinProperties {
    char label[64];
    VstInt32 flags;
    VstInt32 arrangementType;
    char shortLabel[8];
    char future[48];
};

struct VstParameterProperties {
    float stepFloat;
    float smallStepFloat;
    float largeStepFloat;
    char label[64];
    VstInt32 flags;
    VstInt32 minInteger;
    VstInt32 maxInteger;
    VstInt32 stepInteger;
    VstInt32 largeStepInteger;
    char shortLabel[8];
    // Four 16-bit fields fill offsets 104 to 111 exactly, so categoryLabel starts at 112 without
    // padding.
    VstInt16 displayIndex;
    VstInt16 category;
    VstInt16 numParametersInCategory;
    VstInt16 reserved;
    char categoryLabel[24];
    char future[16];
};

}  // extern "C"

// Four characters read as a big-endian 32-bit integer, as the protocol spells tags.
constexpr VstInt32 vstFourCC(const char (&s)[5]) {
    // Going through unsigned char keeps a character above 0x7F from sign-extending over the higher
    // bytes, and shifting as uint32_t avoids signed overflow. "VstP" gives 0x56737450. The
    // parameter type takes an array of exactly five chars, so a literal of another length does not
    // compile.
    return static_cast<VstInt32>((static_cast<uint32_t>(static_cast<unsigned char>(s[0])) << 24) |
                                 (static_cast<uint32_t>(static_cast<unsigned char>(s[1])) << 16) |
                                 (static_cast<uint32_t>(static_cast<unsigned char>(s[2])) << 8) |
                                 static_cast<uint32_t>(static_cast<unsigned char>(s[3])));
}

constexpr VstInt32 kEffectMagic = vstFourCC("VstP");
constexpr VstInt32 kVstVersion = 2400;

// Host-to-plug-in opcodes (dispatcher).
enum : VstInt32 {
    // The numbers are the binary protocol itself. They are written out so that inserting or
    // reordering a name cannot renumber the others.
    effOpen = 0,
    effClose = 1,
    effSetProgram = 2,
    effGetProgram = 3,
    effSetProgramName = 4,
    effGetProgramName = 5,
    effGetParamLabel = 6,
    effGetParamDisplay = 7,
    effGetParamName = 8,
    effGetVu = 9,
    effSetSampleRate = 10,
    effSetBlockSize = 11,
    effMainsChanged = 12,
    effEditGetRect = 13,
    effEditOpen = 14,
    effEditClose = 15,
    effEditDraw = 16,
    effEditMouse = 17,
    effEditKey = 18,
    effEditIdle = 19,
    effEditTop = 20,
    effEditSleep = 21,
    effIdentify = 22,
    // The plug-in stores the data's address through ptr and returns its size in bytes. The memory
    // remains the plug-in's, so it must stay valid after the call returns.
    effGetChunk = 23,
    effSetChunk = 24,
    // Arrives before the process call for the same block; deltaFrames places an event within that
    // block.
    effProcessEvents = 25,
    effCanBeAutomated = 26,
    effString2Parameter = 27,
    effGetNumProgramCategories = 28,
    effGetProgramNameIndexed = 29,
    effCopyProgram = 30,
    effConnectInput = 31,
    effConnectOutput = 32,
    effGetInputProperties = 33,
    effGetOutputProperties = 34,
    effGetPlugCategory = 35,
    effGetCurrentPosition = 36,
    effGetDestinationBuffer = 37,
    effOfflineNotify = 38,
    effOfflinePrepare = 39,
    effOfflineRun = 40,
    effProcessVarIo = 41,
    effSetSpeakerArrangement = 42,
    effSetBlockSizeAndSampleRate = 43,
    effSetBypass = 44,
    effGetEffectName = 45,
    effGetErrorText = 46,
    effGetVendorString = 47,
    effGetProductString = 48,
    effGetVendorVersion = 49,
    effVendorSpecific = 50,
    effCanDo = 51,
    effGetTailSize = 52,
    effIdle = 53,
    effGetIcon = 54,
    effSetViewPosition = 55,
    effGetParameterProperties = 56,
    effKeysRequired = 57,
    effGetVstVersion = 58,
    effEditKeyDown = 59,
    effEditKeyUp = 60,
    effSetEditKnobMode = 61,
    effGetMidiProgramName = 62,
    effGetCurrentMidiProgram = 63,
    effGetMidiProgramCategory = 64,
    effHasMidiProgramsChanged = 65,
    effGetMidiKeyName = 66,
    effBeginSetProgram = 67,
    effEndSetProgram = 68,
    effGetSpeakerArrangement = 69,
    effShellGetNextPlugin = 70,
    effStartProcess = 71,
    effStopProcess = 72,
    effSetTotalSampleToProcess = 73,
    effSetPanLaw = 74,
    effBeginLoadBank = 75,
    effBeginLoadProgram = 76,
    effSetProcessPrecision = 77,
    effGetNumMidiInputChannels = 78,
    effGetNumMidiOutputChannels = 79,
};

// Plug-in-to-host opcodes (audioMasterCallback). 5 is unused.
enum : VstInt32 {
    audioMasterAutomate = 0,
    audioMasterVersion = 1,
    audioMasterCurrentId = 2,
    audioMasterIdle = 3,
    // The answer is the address of a VstTimeInfo cast to VstIntPtr, or zero if the host has none,
    // so check it before use.
    audioMasterGetTime = 7,
    audioMasterProcessEvents = 8,
    audioMasterIOChanged = 13,
    audioMasterSizeWindow = 15,
    audioMasterGetSampleRate = 16,
    audioMasterGetBlockSize = 17,
    audioMasterGetCurrentProcessLevel = 23,
    audioMasterGetVendorString = 32,
    audioMasterGetProductString = 33,
    audioMasterGetVendorVersion = 34,
    audioMasterVendorSpecific = 35,
    audioMasterCanDo = 37,
    // Brackets a user's gesture on a parameter: begin, then any number of audioMasterAutomate
    // calls, then audioMasterEndEdit with the same index.
    audioMasterBeginEdit = 43,
    audioMasterEndEdit = 44,
};

// AEffect::flags.
enum : VstInt32 {
    // Single bits, joined with or: a synth with an editor and processReplacing has 1 + 16 + 256 =
    // 273.
    effFlagsHasEditor = 1,
    effFlagsCanReplacing = 16,
    effFlagsProgramChunks = 32,
    effFlagsIsSynth = 256,
    effFlagsNoSoundInStop = 512,
    effFlagsCanDoubleReplacing = 4096,
};

// VstEvent::type.
enum : VstInt32 {
    kVstMidiType = 1,
    kVstSysExType = 6,
};

// VstTimeInfo::flags.
enum : VstInt32 {
    // The values up to 128 describe the transport and automation; those from 256 up mark which
    // fields are filled in. For example, 2 + 512 + 1024 = 1538 means playing, with ppqPos and
    // tempo valid.
    kVstTransportChanged = 1,
    kVstTransportPlaying = 2,
    kVstTransportCycleActive = 4,
    kVstTransportRecording = 8,
    kVstAutomationWriting = 64,
    kVstAutomationReading = 128,
    kVstNanosValid = 256,
    kVstPpqPosValid = 512,
    kVstTempoValid = 1024,
    kVstBarsValid = 2048,
    kVstCyclePosValid = 4096,
    kVstTimeSigValid = 8192,
    kVstSmpteValid = 16384,
    kVstClockValid = 32768,
};

// VstPinProperties::flags.
enum : VstInt32 {
    kVstPinIsActive = 1,
    kVstPinIsStereo = 2,
    kVstPinUseSpeaker = 4,
};

// VstParameterProperties::flags.
enum : VstInt32 {
    kVstParameterIsSwitch = 1,
    kVstParameterUsesIntegerMinMax = 2,
    kVstParameterUsesFloatStep = 4,
    kVstParameterUsesIntStep = 8,
    kVstParameterSupportsDisplayIndex = 16,
    kVstParameterSupportsDisplayCategory = 32,
    kVstParameterCanRamp = 64,
};

// effGetPlugCategory answers.
enum : VstInt32 {
    kPlugCategUnknown = 0,
    kPlugCategEffect = 1,
    kPlugCategSynth = 2,
};

// effSetProcessPrecision values.
enum : VstInt32 {
    kVstProcessPrecision32 = 0,
    kVstProcessPrecision64 = 1,
};

// String limits of the protocol.
enum : VstInt32 {
    // The label limits repeat the array sizes in the records above (64, 8 and 24), but nothing
    // ties the two together, so a change to one needs the other. A terminated string in such an
    // array holds one character fewer.
    kVstMaxProgNameLen = 24,
    kVstMaxParamStrLen = 8,
    kVstMaxVendorStrLen = 64,
    kVstMaxProductStrLen = 64,
    kVstMaxEffectNameLen = 32,
    kVstMaxNameLen = 64,
    kVstMaxLabelLen = 64,
    kVstMaxShortLabelLen = 8,
    kVstMaxCategLabelLen = 24,
};

// Layout checks. Records without pointers are the same on every target.
static_assert(sizeof(VstEvent) == 32);
static_assert(sizeof(VstMidiEvent) == 32 && offsetof(VstMidiEvent, deltaFrames) == 8 &&
              offsetof(VstMidiEvent, midiData) == 24 && offsetof(VstMidiEvent, detune) == 28);
static_assert(sizeof(VstTimeInfo) == 88 && offsetof(VstTimeInfo, ppqPos) == 24 &&
              offsetof(VstTimeInfo, cycleEndPos) == 56 && offsetof(VstTimeInfo, timeSigNumerator) == 64 &&
              offsetof(VstTimeInfo, flags) == 84);
static_assert(sizeof(VstPinProperties) == 128 && offsetof(VstPinProperties, flags) == 64 &&
              offsetof(VstPinProperties, shortLabel) == 72);
static_assert(sizeof(VstParameterProperties) == 152 && offsetof(VstParameterProperties, label) == 12 &&
              offsetof(VstParameterProperties, flags) == 76 && offsetof(VstParameterProperties, minInteger) == 80 &&
              offsetof(VstParameterProperties, shortLabel) == 96 && offsetof(VstParameterProperties, displayIndex) == 104 &&
              offsetof(VstParameterProperties, categoryLabel) == 112);

#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu  // 64-bit: Linux, macOS and Windows x86-64
// Together with the offsets below, this stops the build if packing options or an edited field move
// anything the other side reads by position.
static_assert(sizeof(AEffect) == 192);
static_assert(offsetof(AEffect, dispatcher) == 8 && offsetof(AEffect, numPrograms) == 40 &&
              offsetof(AEffect, flags) == 56 && offsetof(AEffect, resvd1) == 64 && offsetof(AEffect, initialDelay) == 80 &&
              offsetof(AEffect, ioRatio) == 92 && offsetof(AEffect, object) == 96 && offsetof(AEffect, uniqueID) == 112 &&
              offsetof(AEffect, processReplacing) == 120 && offsetof(AEffect, future) == 136);
static_assert(sizeof(VstEvents) == 32 && offsetof(VstEvents, reserved) == 8 && offsetof(VstEvents, events) == 16);
static_assert(sizeof(VstMidiSysexEvent) == 48 && offsetof(VstMidiSysexEvent, sysexDump) == 32);
#elif UINTPTR_MAX == 0xFFFFFFFFu  // 32-bit ARM hard-float
static_assert(sizeof(AEffect) == 144);
static_assert(offsetof(AEffect, dispatcher) == 4 && offsetof(AEffect, numPrograms) == 20 &&
              offsetof(AEffect, flags) == 36 && offsetof(AEffect, resvd1) == 40 && offsetof(AEffect, initialDelay) == 48 &&
              offsetof(AEffect, ioRatio) == 60 && offsetof(AEffect, object) == 64 && offsetof(AEffect, uniqueID) == 72 &&
              offsetof(AEffect, processReplacing) == 80 && offsetof(AEffect, future) == 88);
// With 4-byte pointers there is no gap after numEvents: 4 + 4 + 2 * 4 = 16.
static_assert(sizeof(VstEvents) == 16 && offsetof(VstEvents, reserved) == 4 && offsetof(VstEvents, events) == 8);
static_assert(sizeof(VstMidiSysexEvent) == 32 && offsetof(VstMidiSysexEvent, sysexDump) == 24);
#else
#error "unsupported pointer size"
#endif
