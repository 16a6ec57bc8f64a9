// velt preset: .fxp/.fxb read back by an independent reader and loaded into a
// fresh instance; JSON through the descriptor; bad presets change nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

#include "support.h"
#include "vsthost.h"

namespace {

using vt::TempDir;
namespace fs = std::filesystem;

// The default settings for save(). Choice parameters are given by their text and levels by their
// plain number. expectSettings() and the text expected from "preset load" spell out the same five
// settings, so a change here has to be made there too.
const std::vector<std::string> kSets = {"--set", "mode=Mid/Side", "--set", "lm50=3", "--set", "rs12k=-2",
                                        "--set", "out=-1.5",      "--set", "link=Off"};

// Takes the arguments by value, puts the command in front and --plugin at the end, so callers pass
// only the subcommand with its own arguments. Without a second argument the equaliser is used.
vt::Result preset(std::vector<std::string> args, const std::string& plugin = vt::pluginPath()) {
    args.insert(args.begin(), {"preset"});
    args.push_back("--plugin");
    args.push_back(plugin);
    return vt::velt(args);
}

// The extension of the file picks the format: .fxp, .fxb or .json. A list passed as extra replaces
// kSets instead of adding to it.
vt::Result save(const fs::path& file, std::vector<std::string> extra = kSets) {
    extra.insert(extra.begin(), {"save", file.string()});
    return preset(extra);
}

// ASSERT_* works only in functions that return void, so a failed load is thrown instead; gtest
// reports the exception as a failure of the running test.
std::unique_ptr<vsthost::Instance> fresh() {
    std::string error;
    auto fx = vsthost::load(vt::pluginPath(), error);
    if (!fx) throw std::runtime_error(error);
    return fx;
}

// Plain values of mode, lm50, rs12k, out, link after kSets: indices 22, 1, 17, 0, 21.
void expectSettings(vsthost::Instance& fx) {
    const std::vector<float> v = fx.plainValues();
    // Guards the indices below, the highest being 22. A failure here leaves only this helper, and
    // the calling test carries on.
    ASSERT_EQ(v.size(), 24u);
    // Choices read back as numbers: Mid/Side is 1 and, at index 21, Off is 0. Exact comparison
    // works because all five values are exact in a float.
    EXPECT_EQ(v[22], 1.0f);
    EXPECT_EQ(v[1], 3.0f);
    EXPECT_EQ(v[17], -2.0f);
    EXPECT_EQ(v[0], -1.5f);
    EXPECT_EQ(v[21], 0.0f);
}

TEST(VeltPreset, ProgramAndBankFilesCarryTheChunkByteForByte) {
    TempDir dir;
    ASSERT_EQ(save(dir / "a.fxp").exitCode, 0);
    ASSERT_EQ(save(dir / "a.fxb").exitCode, 0);
    const vt::FxFile p = vt::readFx(dir / "a.fxp"), b = vt::readFx(dir / "a.fxb");
    for (const vt::FxFile* f : {&p, &b}) {
        EXPECT_EQ(f->chunkMagic, "CcnK");
        // The size field leaves out itself and the magic before it, 8 bytes together: a program
        // file of 405 bytes states 397, a bank of 505 states 497.
        EXPECT_EQ(f->byteSize, f->fileSize - 8);
        EXPECT_EQ(f->fxId, 0x56744571);  // "VtEq"
        EXPECT_EQ(f->fxVersion, 1000);
        // Must stop the test when it fails, as the next check reads four bytes from the start of
        // the chunk.
        ASSERT_GE(f->chunk.size(), 4u);
        EXPECT_EQ(std::string(f->chunk.begin(), f->chunk.begin() + 4), "ZELP");
        EXPECT_EQ(f->chunk.size(), 345u);
    }
    EXPECT_EQ(p.fxMagic, "FPCh");
    EXPECT_EQ(p.version, 1u);
    EXPECT_EQ(p.numParamsOrPrograms, 24u);
    EXPECT_EQ(p.programName, "Default");
    // The header is seven 4-byte fields, a 28-byte name and the 4-byte chunk size: 28 + 28 + 4 =
    // 60.
    EXPECT_EQ(p.fileSize, 60u + 345u);
    // The equaliser keeps no program names: saving again from a named program
    // keeps the name the program came with.
    ASSERT_EQ(preset({"save", dir / "warm.fxp", "--name", "Warm"}).exitCode, 0);
    // No --name is given here, so "Warm" can only come from the file passed with --preset; the
    // save without either got "Default".
    const vt::Result again = preset({"save", dir / "warm2.fxp", "--preset", dir / "warm.fxp", "--set", "lm50=1"});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(vt::readFx(dir / "warm2.fxp").programName, "Warm");
    EXPECT_EQ(b.fxMagic, "FBCh");
    EXPECT_EQ(b.version, 2u);
    // The same header field counts parameters in a program file (24 above) and programs in a bank.
    EXPECT_EQ(b.numParamsOrPrograms, 1u);
    EXPECT_EQ(b.currentProgram, 0u);
    // A bank has the same seven fields, then 128 bytes in place of the name, then the chunk size:
    // 28 + 128 + 4 = 160.
    EXPECT_EQ(b.fileSize, 160u + 345u);

    // A fresh instance takes each chunk and hands the same bytes back.
    for (const vt::FxFile* f : {&p, &b}) {
        // A new instance for each file, so settings taken from the program cannot make the bank's
        // check pass.
        auto fx = fresh();
        ASSERT_TRUE(fx->setChunk(f->chunk));
        EXPECT_EQ(fx->getChunk(), f->chunk);
        expectSettings(*fx);
    }
    // velt loads them back the same way: converting keeps the chunk.
    ASSERT_EQ(preset({"convert", dir / "a.fxp", dir / "b.fxb"}).exitCode, 0);
    ASSERT_EQ(preset({"convert", dir / "a.fxb", dir / "b.fxp"}).exitCode, 0);
    EXPECT_EQ(vt::readFx(dir / "b.fxb").chunk, p.chunk);
    // Compared with the program's chunk although it came from the bank, so this also shows that
    // both kinds of file carry the same state.
    EXPECT_EQ(vt::readFx(dir / "b.fxp").chunk, p.chunk);
    const vt::Result shown = preset({"load", dir / "a.fxb"});
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    // The listing shows levels without a sign: 3 is a peak of 3 dB, -2 a dip of 2 dB.
    EXPECT_NE(shown.out.find("L/M 50 Peak 3 dB, R/S 12.5k Dip 2 dB"), std::string::npos) << shown.out;
}

TEST(VeltPreset, JsonRoundTripThroughTheDescriptor) {
    TempDir dir;
    ASSERT_EQ(save(dir / "a.json").exitCode, 0);
    const nlohmann::json j = nlohmann::json::parse(vt::readBytes(dir / "a.json"));
    EXPECT_EQ(j["plugin"]["name"], "Velt Mastering EQ");
    EXPECT_EQ(j["plugin"]["uniqueId"], 0x56744571);
    ASSERT_EQ(j["values"].size(), 24u);
    EXPECT_EQ(j["values"]["mode"], 1.0);
    EXPECT_EQ(j["values"]["lm50"], 3.0);
    EXPECT_EQ(j["values"]["out"], -1.5);
    // Not among kSets: a saved JSON names all 24 parameters, including those left at their
    // defaults.
    EXPECT_EQ(j["values"]["lmin"], 1.0);

    // JSON -> fxp lands the values in a fresh instance; fxp -> JSON gives the same JSON.
    ASSERT_EQ(preset({"convert", dir / "a.json", dir / "b.fxp"}).exitCode, 0);
    auto fx = fresh();
    ASSERT_TRUE(fx->setChunk(vt::readFx(dir / "b.fxp").chunk));
    expectSettings(*fx);
    ASSERT_EQ(preset({"convert", dir / "b.fxp", dir / "c.json"}).exitCode, 0);
    // Comparing bytes rather than values also holds the order of the keys and the way numbers are
    // written to be the same from either source.
    EXPECT_EQ(vt::readBytes(dir / "c.json"), vt::readBytes(dir / "a.json"));

    // A hand-written JSON with a few ids; the others keep their defaults.
    vt::writeBytes(dir / "hand.json", [] {
        // JSON has no hexadecimal numbers: 1450460529 is 0x56744571, the id checked above.
        const std::string t = R"({"plugin": {"name": "Velt Mastering EQ", "uniqueId": 1450460529},
                                  "values": {"filter": 3, "lm2k": -4, "lm60": 2}})";
        return std::vector<uint8_t>(t.begin(), t.end());
    }());
    const vt::Result shown = preset({"load", dir / "hand.json"});
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    // The text from "settings: " to the newline is matched whole, so a third setting in the list,
    // such as a parameter moved off its default, would fail here.
    EXPECT_NE(shown.out.find("settings: L/M 2k Dip 4 dB, Filter 70 + 15k\n"), std::string::npos) << shown.out;
    // An unknown id is only a warning as long as another id is known. A preset with no known id at
    // all is refused, see BadPresetsAreRefusedAndChangeNothing.
    EXPECT_NE(shown.err.find("warning: preset '" + (dir / "hand.json").string() + "' names no parameter 'lm60'"),
              std::string::npos)
        << shown.err;
}

TEST(VeltPreset, PlugInWithoutChunksSavesParameterPrograms) {
    TempDir dir;
    const vt::Result r = preset({"save", dir / "g.fxp", "--set", "Gain=0.25", "--name", "Quiet"}, PLAIN_PLUGIN);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const vt::FxFile f = vt::readFx(dir / "g.fxp");
    EXPECT_EQ(f.fxMagic, "FxCk");
    EXPECT_EQ(f.programName, "Quiet");
    EXPECT_EQ(f.params, std::vector<float>{0.25f});
    // 56 bytes up to the end of the name plus one 4-byte value. There is no chunk size field in
    // this form; the total equals the chunk form's header only because there is one parameter.
    EXPECT_EQ(f.fileSize, 60u);
    const vt::Result shown = preset({"load", dir / "g.fxp"}, PLAIN_PLUGIN);
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    // The plug-in shows twice the normalised value: 0.25 reads 0.50 x, and 1 reads 2.00 x in the
    // next test.
    EXPECT_NE(shown.out.find("0.50 x"), std::string::npos) << shown.out;
    // A name longer than the field's 27 bytes is cut at a character boundary, with a warning.
    const std::string name = std::string(26, 'a') + "\xc3\xbc";
    const vt::Result cut = preset({"save", dir / "u.fxp", "--name", name}, PLAIN_PLUGIN);
    ASSERT_EQ(cut.exitCode, 0) << cut.err;
    // The name has 26 + 2 = 28 bytes. Cutting at 27 would keep the first half of the two-byte
    // character, so the whole character goes and 26 bytes remain.
    EXPECT_EQ(vt::readFx(dir / "u.fxp").programName, std::string(26, 'a'));
    EXPECT_NE(cut.err.find("program name cut to '" + std::string(26, 'a') + "'"), std::string::npos) << cut.err;
    // JSON needs the descriptor channel, which this plug-in does not have.
    const vt::Result json = preset({"save", dir / "g.json"}, PLAIN_PLUGIN);
    EXPECT_EQ(json.exitCode, 1);
    EXPECT_NE(json.err.find("no descriptor channel"), std::string::npos) << json.err;
    EXPECT_FALSE(fs::exists(dir / "g.json"));

    // A plug-in without programs still has its current setting: its bank holds
    // that one and reads back.
    const vt::Result saved =
        preset({"save", dir / "n.fxb", "--set", "Gain=0.25", "--name", "Quiet"}, NO_PROGRAMS_PLUGIN);
    ASSERT_EQ(saved.exitCode, 0) << saved.err;
    // In a bank --name has no effect and gives a note; the save itself still succeeds.
    EXPECT_NE(saved.err.find("--name applies to .fxp files"), std::string::npos) << saved.err;
    const vt::Result bank = preset({"load", dir / "n.fxb"}, NO_PROGRAMS_PLUGIN);
    ASSERT_EQ(bank.exitCode, 0) << bank.err;
    EXPECT_NE(bank.out.find("0.50 x"), std::string::npos) << bank.out;
}

TEST(VeltPreset, ParameterProgramsWithValuesOutsideZeroToOneAreRefused) {
    TempDir dir;
    ASSERT_EQ(preset({"save", dir / "g.fxp", "--set", "Gain=0.25"}, PLAIN_PLUGIN).exitCode, 0);
    ASSERT_EQ(preset({"save", dir / "g.fxb", "--set", "Gain=0.25"}, PLAIN_PLUGIN).exitCode, 0);
    // NaN has a message of its own: it compares false with both bounds, so a test for "below 0 or
    // above 1" would not catch it.
    struct Case {
        float value;
        const char* message;
    };
    for (const char* file : {"g.fxp", "g.fxb"})
        for (const Case& c : {Case{NAN, "the value of 'Gain' is not a number"},
                              Case{1.5f, "the value 1.5 of 'Gain' lies outside 0 to 1 (normalised)"},
                              Case{-0.5f, "the value -0.5 of 'Gain' lies outside 0 to 1 (normalised)"}}) {
            SCOPED_TRACE(std::string(file) + " " + c.message);
            std::vector<uint8_t> b = vt::readBytes(dir / file);
            const bool bank = std::string(file) == "g.fxb";
            // In a bank 156 bytes come before its first program, and a program has 56 bytes before
            // its values: offset 56 in the .fxp, 212 in the .fxb.
            const size_t at = (bank ? 156 : 0) + 56;  // the first (only) value of the (first) program
            uint32_t u;
            std::memcpy(&u, &c.value, 4);
            // The files are big-endian: 1.5f is 0x3FC00000 and is stored as 3F C0 00 00, whatever
            // the byte order of the host.
            for (int k = 0; k < 4; ++k) b[at + static_cast<size_t>(k)] = static_cast<uint8_t>(u >> (24 - 8 * k));
            vt::writeBytes(dir / "bad", b);
            // The rename replaces the damaged file of the case before, so nothing has to be
            // deleted between cases.
            fs::rename(dir / "bad", dir / (bank ? "bad.fxb" : "bad.fxp"));
            const vt::Result r = preset({"load", dir / (bank ? "bad.fxb" : "bad.fxp")}, PLAIN_PLUGIN);
            EXPECT_EQ(r.exitCode, 1);
            // For a bank the message also says which program is at fault, counted from 1. The
            // leading quote closes the file name.
            EXPECT_NE(r.err.find(std::string(bank ? "': program 1: " : "': ") + c.message), std::string::npos)
                << r.err;
        }
    // 0 and 1 themselves are values.
    std::vector<uint8_t> b = vt::readBytes(dir / "g.fxp");
    b[56] = 0x3f, b[57] = 0x80, b[58] = 0, b[59] = 0;  // 1.0f
    vt::writeBytes(dir / "one.fxp", b);
    const vt::Result one = preset({"load", dir / "one.fxp"}, PLAIN_PLUGIN);
    ASSERT_EQ(one.exitCode, 0) << one.err;
    EXPECT_NE(one.out.find("2.00 x"), std::string::npos) << one.out;
}

// One way to spoil a preset: file names the good preset whose bytes are read, damage changes them
// in place and may resize them, and message is a part of the expected error text.
struct BadPreset {
    const char* name;
    const char* file;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* message;
};

TEST(VeltPreset, BadPresetsAreRefusedAndChangeNothing) {
    TempDir dir;
    ASSERT_EQ(save(dir / "good.fxp").exitCode, 0);
    ASSERT_EQ(save(dir / "good.fxb").exitCode, 0);
    ASSERT_EQ(save(dir / "good.json").exitCode, 0);
    // Overwrites four bytes and keeps the length, so the size fields stay right and only the tag
    // is wrong. Offsets used below: 0 file magic, 8 content magic, 16 plug-in id, 60 start of the
    // chunk in a .fxp.
    const auto putTag = [](std::vector<uint8_t>& b, size_t at, const char* tag) {
        for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(tag[i]);
    };
    // The whole file replaced by a hand-written JSON text, or one piece of its text.
    const auto jsonText = [](std::string text) {
        // The text is captured by value because the returned function runs long after this call
        // has ended.
        return [text](std::vector<uint8_t>& b) { b.assign(text.begin(), text.end()); };
    };
    const auto jsonEdit = [](std::string from, std::string to) {
        return [from, to](std::vector<uint8_t>& b) {
            std::string t(b.begin(), b.end());
            // Replaces the first match only. If the saved JSON no longer contains the text, find()
            // gives npos and replace() throws, so the case cannot pass on an undamaged file.
            t.replace(t.find(from), from.size(), to);
            b.assign(t.begin(), t.end());
        };
    };
    // The numbers follow from the layouts: 1096958820 is 0x41624364, "AbCd" as in the two binary
    // cases; 200 bytes end inside the chunk, which runs from 60 to 405; 40 bytes end inside the
    // bank's 160-byte header.
    const std::vector<BadPreset> cases = {
        {"other plug-in (fxp)", "good.fxp", [&](auto& b) { putTag(b, 16, "AbCd"); }, "is for another plug-in"},
        {"other plug-in (fxb)", "good.fxb", [&](auto& b) { putTag(b, 16, "AbCd"); }, "is for another plug-in"},
        {"other plug-in (json)", "good.json", jsonEdit("1450460529", "1096958820"), "is for another plug-in"},
        {"value out of range (json)", "good.json",
         jsonEdit("\"lm50\": 3.0", "\"lm50\": 30.0"),
         "the value 30.0 of 'lm50' lies outside -8.0 to 8.0"},
        {"no known id (json)", "good.json",
         jsonText(R"({"plugin": "Velt Mastering EQ", "values": {"volume": 3, "lm_50": -8}})"),
         "names none of the parameters of Velt Mastering EQ; parameters: out, lm50"},
        {"no values (json)", "good.json", jsonText(R"({"plugin": "Velt Mastering EQ", "values": {}})"),
         "names none of the parameters"},
        {"one parameter named twice (json)", "good.json",
         jsonText(R"({"plugin": "Velt Mastering EQ", "values": {"out": 3, "Output": -3}})"),
         "names 'out' twice, as 'Output' and 'out'"},
        {"cut inside the chunk", "good.fxp", [](auto& b) { b.resize(200); }, "cut short"},
        {"cut inside the header", "good.fxb", [](auto& b) { b.resize(40); }, "cut short"},
        {"cut json", "good.json", [](auto& b) { b.resize(b.size() / 2); }, "not valid JSON"},
        {"wrong file magic", "good.fxp", [&](auto& b) { putTag(b, 0, "RIFF"); }, "not a VST preset"},
        {"wrong content magic", "good.fxp", [&](auto& b) { putTag(b, 8, "FxZZ"); }, "unknown content magic"},
        {"damaged chunk", "good.fxp", [&](auto& b) { putTag(b, 60, "ZELQ"); }, "refused the state"},
    };
    for (const BadPreset& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = vt::readBytes(dir / c.file);
        c.damage(bytes);
        // The damaged copy keeps the extension of its source, so it is still offered as the same
        // kind of preset.
        const fs::path bad = dir / (std::string("bad") + fs::path(c.file).extension().string());
        vt::writeBytes(bad, bytes);
        for (const char* target : {"out.json", "out.fxp"}) {
            const vt::Result r = preset({"convert", bad, dir / target});
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
            EXPECT_FALSE(fs::exists(dir / target));
        }
        // Nor does a render with it write anything.
        vt::writeAudio(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 2, vt::testSignal(44100, 2, 0.1, 1));
        // The input is a valid file, so the preset is the only reason for this render to fail.
        const vt::Result r = vt::velt({"render", "--plugin", vt::pluginPath(), "--preset", bad, dir / "in.wav",
                                       dir / "out.wav"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir / "out.wav"));
        fs::remove(bad);
        fs::remove(dir / "in.wav");
        // With the damaged preset and the input removed, just the three good files may remain.
        // This also catches leftovers under names the checks above do not look for, such as
        // temporary files.
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"good.fxb", "good.fxp", "good.json"}));
    }
}

}  // namespace
