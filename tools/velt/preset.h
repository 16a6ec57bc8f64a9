// Presets: the program (.fxp) and bank (.fxb) files that hosts exchange, and
// JSON presets of plain values keyed by parameter id (descriptor channel).
// A preset is read and checked completely against the loaded plug-in before
// anything is applied, so a file for another plug-in, a cut file or a wrong
// magic changes nothing.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common.h"
#include "plugin.h"

namespace velt {

enum class PresetFormat { Fxp, Fxb, Json };
// By extension: .fxp, .fxb, .json; throws for anything else.
PresetFormat presetFormatOf(const fs::path& file);

struct Preset {
    enum Kind { ProgramParams, ProgramChunk, BankPrograms, BankChunk, JsonValues } kind = ProgramChunk;
    fs::path file;
    std::vector<uint8_t> chunk;       // ProgramChunk, BankChunk
    std::string programName;          // ProgramParams, ProgramChunk
    std::vector<float> normalised;    // ProgramParams
    struct Program {
        std::string name;
        std::vector<float> normalised;
    };
    std::vector<Program> programs;    // BankPrograms
    int currentProgram = 0;           // banks
    std::vector<std::pair<int, float>> plain;  // JsonValues: parameter index, plain value
    std::string summary() const;       // "program chunk, 345 bytes"
};

Preset readPreset(const fs::path& file, Plugin& plugin);
void applyPreset(Plugin& plugin, const Preset& preset);
// The plug-in's current state in the given format; `programName` empty: the plug-in's own.
std::vector<uint8_t> encodePreset(Plugin& plugin, PresetFormat format, const std::string& programName);

}  // namespace velt
