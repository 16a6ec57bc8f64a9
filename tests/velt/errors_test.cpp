// Bad input: each case a clear message, a non-zero status and nothing written.
// Also scanning with a crashing and a hanging plug-in, and interrupted renders.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "support.h"

namespace {

using vt::TempDir;
namespace fs = std::filesystem;

// Whether `folder` holds one of velt's temporary outputs.
bool holdsPendingFile(const fs::path& folder) {
    // Tests poll this to learn that a render has opened its output, and send their signal only
    // then. The marker may stand anywhere in the name, so a match does not depend on what comes
    // before or after it.
    for (const std::string& n : TempDir::names(folder))
        if (n.find(".velt-") != std::string::npos) return true;
    return false;
}

// A file that cannot be opened reads as an empty string, not as an error. A check that some text
// is absent therefore passes on a file that was never written; pair it with a check that finds
// something.
std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// One run that must fail. The table is plain data: the loop that uses it expands the placeholders,
// adds the plug-in where the command needs one, and expects the same status and an untouched
// folder for every row.
struct BadCase {
    const char* name;
    std::vector<std::string> args;  // "@" is replaced by the test folder
    // A piece of the error text, not the whole of it. Every "@" in it is expanded, wherever it
    // stands, while an argument is expanded only when it begins with one.
    const char* message;
};

TEST(VeltErrors, BadInputIsReportedAndWritesNothing) {
    TempDir dir;
    const std::string d = dir.path().string();
    // 0.2 s at 44100 Hz is 8820 frames, the length the forced render at the end of this test must
    // have.
    vt::writeAudio(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, vt::testSignal(44100, 2, 0.2, 1, 16));
    // Three channels, whatever the name says; the case that uses it expects "has 3 channels".
    vt::writeAudio(dir / "six.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 3, vt::testSignal(44100, 3, 0.1, 1));
    // The contents are wrong but the extensions are right, so these files get past any check of
    // the name and have to be refused for what they hold.
    vt::writeBytes(dir / "noise.wav", {'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o', '\n'});
    vt::writeBytes(dir / "text.so", {'h', 'e', 'l', 'l', 'o', '\n'});
    vt::writeBytes(dir / "exists.wav", {'k', 'e', 'e', 'p'});
    vt::writeBytes(dir / "exists.png", {'k', 'e', 'e', 'p'});
    fs::create_directory(dir / "folder.wav");
    // The fraction is valid JSON and lies within -8 to 8, so only the rule that lm50 takes whole
    // numbers can refuse it.
    const std::string frac = R"({"plugin": "Velt Mastering EQ", "values": {"lm50": 1.5}})";
    vt::writeBytes(dir / "frac.json", std::vector<uint8_t>(frac.begin(), frac.end()));
    // Taken once the last fixture exists. A fixture written further down would make every case
    // fail, because each one compares the folder with this list.
    const std::vector<std::string> before = dir.names();
    const std::string eq = vt::pluginPath();

    // The cases share one folder and may stand in any order, since none of them may change it.
    // Paths that name one file in two ways need expanding too: with the folder /tmp/x, the "@/../"
    // case becomes /tmp/x/../x/exists.png, which is the same file as /tmp/x/exists.png although
    // the texts differ.
    const std::vector<BadCase> cases = {
        {"missing input", {"render", "@/nope.wav", "@/out.wav"}, "input '@/nope.wav' does not exist"},
        {"input is a folder", {"render", "@/folder.wav", "@/out.wav"}, "is a folder"},
        {"unreadable input", {"render", "@/noise.wav", "@/out.wav"}, "cannot read input '@/noise.wav'"},
        {"unsupported output format", {"render", "@/in.wav", "@/out.mp3"}, "unsupported output format"},
        {"unsupported sample format", {"render", "@/in.wav", "@/out.flac", "--format", "float"},
         "cannot hold 32-bit float"},
        {"more than two channels", {"render", "@/six.wav", "@/out.wav"}, "has 3 channels"},
        {"output folder missing", {"render", "@/in.wav", "@/nodir/out.wav"}, "output folder '@/nodir' does not exist"},
        {"batch folder missing", {"render", "@/in.wav", "-o", "@/nodir"}, "output folder '@/nodir' does not exist"},
        {"existing output", {"render", "@/in.wav", "@/exists.wav"}, "exists; use --force"},
        {"unknown parameter", {"render", "@/in.wav", "@/out.wav", "--set", "lm60=3"},
         "unknown parameter 'lm60' for Velt Mastering EQ; parameters: out, lm50"},
        {"refused choice", {"render", "@/in.wav", "@/out.wav", "--set", "mode=Middle"},
         "refused value 'Middle' for 'mode' (Mode); valid values: 'Left/Right', 'Mid/Side'"},
        {"value out of range", {"render", "@/in.wav", "@/out.wav", "--set", "lm50=9"},
         "valid values: whole numbers from -8 to 8 dB"},
        {"number that is not finite", {"render", "@/in.wav", "@/out.wav", "--set", "out=nan"},
         "refused value 'nan' for 'out'"},
        {"number beyond double range", {"render", "@/in.wav", "@/out.wav", "--set", "out=-1e400"},
         "refused value '-1e400' for 'out'"},
        {"number with trailing text", {"render", "@/in.wav", "@/out.wav", "--set", "out=12.5x"},
         "refused value '12.5x' for 'out' (Output); valid values: numbers from -12 to 12 dB"},
        {"number with another unit", {"render", "@/in.wav", "@/out.wav", "--set", "out=99 volts"},
         "refused value '99 volts' for 'out'"},
        {"decimal comma", {"render", "@/in.wav", "@/out.wav", "--set", "out=3,5"}, "refused value '3,5' for 'out'"},
        {"fraction with trailing text", {"render", "@/in.wav", "@/out.wav", "--set", "lm50=1.5x"},
         "refused value '1.5x' for 'lm50'"},
        {"number-like choice text", {"render", "@/in.wav", "@/out.wav", "--set", "filter=70 Hertz"},
         "refused value '70 Hertz' for 'filter'"},
        {"number-like text without descriptor",
         {"render", "@/in.wav", "@/out.wav", "--plugin", PLAIN_PLUGIN, "--set", "Gain=0.5 volts"},
         "refused value '0.5 volts' for 'Gain'"},
        {"fraction in a JSON preset", {"render", "@/in.wav", "@/out.wav", "--preset", "@/frac.json"},
         "the value 1.5 of 'lm50' is not a whole number"},
        {"setting without value", {"render", "@/in.wav", "@/out.wav", "--set", "lm50"}, "is not ID=VALUE"},
        {"missing preset", {"render", "@/in.wav", "@/out.wav", "--preset", "@/none.fxp"}, "does not exist"},
        {"preset that is a device", {"preset", "load", "/dev/zero"}, "is not a regular file"},
        {"plug-in that is a text file", {"info", "@/text.so"}, "not a loadable shared object"},
        {"plug-in without entry point", {"render", "@/in.wav", "@/out.wav", "--plugin", NO_ENTRY_PLUGIN},
         "no VSTPluginMain"},
        {"plug-in path missing", {"response", "--png", "@/r.png", "--plugin", "@/none.so"}, "does not exist"},
        {"response without output", {"response"}, "--png FILE and/or --csv FILE"},
        {"response into one file twice", {"response", "--csv", "@/same.png", "--png", "@/./same.png"},
         "--png and --csv name the same file '@/./same.png'"},
        {"response into one file twice, forced", {"response", "--csv", "@/same.png", "--png", "@/same.png", "-f"},
         "--png and --csv name the same file"},
        {"response into an existing file twice", {"response", "--csv", "@/exists.png", "--png", "@/../" +
                                                   std::string(fs::path(d).filename()) + "/exists.png", "-f"},
         "name the same file"},
        // A bare name in the working folder and the same file by its absolute path.
        {"response into one file, relative and absolute",
         {"response", "--csv", "velt-two-names.png", "--png", (fs::current_path() / "velt-two-names.png").string(),
          "-f"},
         "name the same file"},
        {"generate above full scale in PCM", {"generate", "@/g.wav", "--signal", "pink", "--level", "0.5"},
         "--level 0.5 dBFS lies above full scale, which 24-bit PCM samples cannot hold"},
        {"response size with trailing text", {"response", "--csv", "@/r.csv", "--size", "1200x720junk"},
         "--size must be WIDTHxHEIGHT"},
        {"generate --format for Ogg", {"generate", "@/g.ogg", "--format", "pcm16"}, "--format does not apply"},
        {"generate Ogg above 200 kHz", {"generate", "@/g.ogg", "--rate", "256000"},
         "Vorbis cannot be written at 256000 Hz; write .flac or .wav"},
        {"generate --format the container cannot hold", {"generate", "@/g.flac", "--format", "float"},
         ".flac files cannot hold 32-bit float samples"},
        {"generate above half the rate", {"generate", "@/g.wav", "--signal", "sine", "--freq", "30000"},
         "--freq must lie above 0 and below half the rate (24000 Hz)"},
        {"generate negative frequency", {"generate", "@/g.wav", "--signal", "sine", "--freq", "-5"},
         "--freq must lie above 0"},
        {"response picture type", {"response", "--png", "@/r.jpg"}, "needs a .png"},
        {"preset format", {"preset", "save", "@/x.txt"}, "unsupported preset format"},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args;
        for (std::string a : c.args) {
            // Only the mark is dropped and the slash stays: with d = "/tmp/x", "@/in.wav" becomes
            // "/tmp/x/in.wav". An "@" later in an argument is left as it is.
            if (a.rfind("@", 0) == 0) a = d + a.substr(1);
            args.push_back(a);
        }
        // Cases that bring their own --plugin keep it. `info` takes the plug-in as a plain
        // argument and rejects the option beside it, and `generate` runs without one. All others
        // get the built equalizer, so that they fail for the reason under test and not because no
        // plug-in is installed.
        if (std::find(args.begin(), args.end(), "--plugin") == args.end() && args[0] != "info" &&
            args[0] != "generate") {
            args.push_back("--plugin");
            args.push_back(eq);
        }
        const vt::Result r = vt::velt(args);
        std::string message = c.message;
        // The search starts from the front each time, so the loop ends only because the folder's
        // path has no "@" of its own.
        for (size_t at; (at = message.find('@')) != std::string::npos;) message.replace(at, 1, d);
        // Status 1 means a request that was understood but cannot be carried out. A malformed
        // command line gives 2, as the usage test at the end of the file expects.
        EXPECT_EQ(r.exitCode, 1);
        // `rfind` from position 0 can match only at the start, so the error must be the first
        // thing on standard error, with no warning or plug-in text ahead of it.
        EXPECT_EQ(r.err.rfind("velt: error: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        // Compared after each case and not once at the end, so a stray output is reported under
        // the name of the case that left it.
        EXPECT_EQ(dir.names(), before);
    }
    // The list of names cannot show that an existing file was overwritten; the bytes can.
    EXPECT_EQ(vt::readBytes(dir / "exists.wav"), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    // --force replaces it.
    ASSERT_EQ(vt::velt({"render", "--plugin", eq, dir / "in.wav", dir / "exists.wav", "--force"}).exitCode, 0);
    EXPECT_EQ(vt::readAudio(dir / "exists.wav").frames(), 8820u);
}

TEST(VeltCli, SetTakesNumbersWithTheirUnitAndExactValueTexts) {
    // The unit may follow with a space, a tab or nothing between, and space ahead of the number is
    // ignored. Texts of choices such as "Mid/Side" have to match as they are.
    const vt::Result r = vt::velt({"info", "--plugin", vt::pluginPath(), "--json", "--set", "out= 3 dB", "--set",
                                   "lm50=-2dB", "--set", "rs50=1\tdB", "--set", "filter=70 Hz", "--set", "mode=Mid/Side", "--set", "link=Off",
                                   "--set", "lmhalf=1"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The indices below are positions in the plug-in's parameter list, not the order of the --set
    // options. Moving a parameter in the plug-in means changing them here.
    const nlohmann::json p = nlohmann::json::parse(r.out)["params"];
    EXPECT_EQ(p[0]["text"], "+3.0 dB");
    // The sign is shown as a word: -2 reads "Dip 2 dB", and 1 for rs50 reads "Peak 1 dB".
    EXPECT_EQ(p[1]["text"], "Dip 2 dB");
    EXPECT_EQ(p[11]["text"], "Peak 1 dB");
    EXPECT_EQ(p[23]["text"], "70 Hz");
    EXPECT_EQ(p[22]["text"], "Mid/Side");
    EXPECT_EQ(p[21]["text"], "Off");
    EXPECT_EQ(p[9]["text"], "On");
    // Without a descriptor: a number with the parameter's label is a normalised value.
    const vt::Result plain = vt::velt({"info", "--plugin", PLAIN_PLUGIN, "--json", "--set", "Gain=0.25 x"});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    // The text shows twice the normalised value, so 0.25 reads "0.50 x". Had the number been taken
    // as the displayed gain, the text would be "0.25 x".
    EXPECT_EQ(nlohmann::json::parse(plain.out)["params"][0]["text"], "0.50 x");
}

TEST(VeltErrors, OutputThatDoesNotReachStandardOutputFails) {
    TempDir dir;
    ASSERT_EQ(vt::velt({"preset", "save", dir / "a.fxp", "--plugin", vt::pluginPath()}).exitCode, 0);
    vt::writeAudio(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 2, vt::testSignal(44100, 2, 0.1, 1));
    // One command of each kind that prints its result: JSON, a summary line and the help text. The
    // preset loaded here is the one saved above, while standard output still worked.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"info", "--plugin", vt::pluginPath(), "--json"},
             {"preset", "load", dir / "a.fxp", "--plugin", vt::pluginPath(), "--json"},
             {"render", dir / "in.wav", dir / "out.wav", "--plugin", vt::pluginPath()},
             {"--help"}}) {
        SCOPED_TRACE(args[0]);
        // Writes to /dev/full fail with "no space left on device". Buffered output may meet that
        // error only when it is flushed, so a command that ignored the result of its last flush
        // would report success here.
        const vt::Result r = vt::velt(args, {}, -1, "/dev/full");
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("velt: error: cannot write standard output"), std::string::npos)
            << r.err;
    }
}

TEST(VeltErrors, DefaultPlugInIsFoundTheWayHostsFindIt) {
    TempDir dir;
    fs::create_directories(dir / "home" / ".vst");
    vt::writeAudio(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 2, vt::testSignal(44100, 2, 0.1, 1));
    // Both variables are overridden so that plug-ins installed on the machine running the tests
    // cannot be found. The folder in VST_PATH is never created, yet the message has to name it.
    const vt::Texts nowhere = {{"HOME", dir / "home"}, {"VST_PATH", dir / "empty"}};
    vt::Result r = vt::velt({"render", dir / "in.wav", dir / "out.wav"}, nowhere);
    EXPECT_EQ(r.exitCode, 1);
    // The folders are listed in the order they are searched: VST_PATH first, then .vst in the home
    // folder.
    EXPECT_NE(r.err.find("Velt Mastering EQ is not installed: no velt-mastering-eq.so in " + (dir / "empty").string() +
                         ", " + (dir / "home" / ".vst").string()),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(dir / "out.wav"));
    fs::copy_file(vt::pluginPath(), dir / "home" / ".vst" / "velt-mastering-eq.so");
    // Same environment as before and still no --plugin: the copy made just above is the only
    // difference between failing and succeeding.
    r = vt::velt({"info", "--json"}, nowhere);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["path"], (dir / "home" / ".vst" / "velt-mastering-eq.so").string());
    EXPECT_EQ(j["uniqueIdText"], "VtEq");
    // An assertion, because the lines below index up to 22 and a shorter list must stop the test
    // here.
    ASSERT_EQ(j["params"].size(), 24u);
    EXPECT_EQ(j["params"][22]["id"], "mode");
    EXPECT_EQ(j["params"][22]["kind"], "choice");
    EXPECT_EQ(j["params"][22]["choices"], (std::vector<std::string>{"Left/Right", "Mid/Side"}));
    EXPECT_EQ(j["params"][1]["text"], "0 dB");
    // VST_PATH comes first, by file name as well.
    fs::create_directory(dir / "vst");
    fs::copy_file(PLAIN_PLUGIN, dir / "vst" / "plain.so");
    // "plain" has no extension and still finds plain.so. The home folder holds only the equalizer,
    // so the file has to come from VST_PATH.
    r = vt::velt({"info", "plain", "--json"}, {{"HOME", dir / "home"}, {"VST_PATH", dir / "vst"}});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const nlohmann::json plain = nlohmann::json::parse(r.out);
    EXPECT_EQ(plain["name"], "Plain Gain");
    EXPECT_FALSE(plain["descriptor"].get<bool>());
    EXPECT_EQ(plain["params"][0]["name"], "Gain");
    EXPECT_EQ(plain["params"][0]["text"], "1.00 x");
    // A file name is also looked for in the folders' subfolders, as scan finds it.
    fs::create_directories(dir / "vst" / "package");
    fs::copy_file(ONE_INPUT_PLUGIN, dir / "vst" / "package" / "one.so");
    r = vt::velt({"info", "one.so", "--json"}, {{"HOME", dir / "home"}, {"VST_PATH", dir / "vst"}});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out)["path"], (dir / "vst" / "package" / "one.so").string());
}

TEST(VeltScan, CrashingAndHangingPlugInsAreReportedAndTheScanGoesOn) {
    TempDir dir;
    fs::create_directories(dir / "vst" / "sub");
    fs::copy_file(vt::pluginPath(), dir / "vst" / "velt-mastering-eq.so");
    // The bad plug-ins sort ahead of the good ones by name, so a scan that worked in name order
    // and gave up at the first failure would list neither of the good ones.
    fs::copy_file(CRASH_PLUGIN, dir / "vst" / "a-crash.so");
    fs::copy_file(HANG_PLUGIN, dir / "vst" / "b-hang.so");
    fs::copy_file(NO_ENTRY_PLUGIN, dir / "vst" / "sub" / "no-entry.so");
    fs::copy_file(PLAIN_PLUGIN, dir / "vst" / "sub" / "plain.so");
    // A steady clock, so that a change of the system time during the scan cannot distort the
    // measured duration.
    const auto start = std::chrono::steady_clock::now();
    // Five libraries in two folders: the equalizer and the plain gain are found, the crashing and
    // the hanging one fail, and the one without an entry point is skipped. That gives the "2
    // found, 2 failed, 1 skipped" expected below, and status 1 because of the failures.
    const vt::Result r = vt::velt({"scan", dir / "vst", "--timeout", "2"});
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.exitCode, 1);
    // One hang costs its 2 s timeout. The bound leaves room for a slow machine but not for a wait
    // that never ends.
    EXPECT_LT(took, 20.0);
    EXPECT_NE(r.out.find("Velt Mastering EQ  Brevanto"), std::string::npos) << r.out;
    // The number is the four characters of the identifier read as one big-endian integer: V, t, E,
    // q are 0x56, 0x74, 0x45, 0x71, and 0x56744571 is 1450460529.
    EXPECT_NE(r.out.find("VtEq (1450460529)      24     2/2  " + (dir / "vst" / "velt-mastering-eq.so").string()),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Plain Gain"), std::string::npos) << r.out;
    // A library without the entry point is not a plug-in, nor a failure.
    EXPECT_NE(r.out.find("2 plug-ins found, 2 failed, 1 other library skipped\nskipped " +
                         (dir / "vst" / "sub" / "no-entry.so").string() + ": no VSTPluginMain"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find("a-crash.so: crashed while loading (Segmentation fault"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("b-hang.so: did not finish loading within 2 s"), std::string::npos) << r.err;
    // A skipped library is mentioned on standard output only; standard error is kept for failures.
    EXPECT_EQ(r.err.find("no-entry.so"), std::string::npos) << r.err;

    const vt::Result j = vt::velt({"scan", dir / "vst" / "sub", "--json"});
    // The folder holds a skipped library and a good plug-in. Skipping alone does not raise the
    // status.
    EXPECT_EQ(j.exitCode, 0);
    const nlohmann::json list = nlohmann::json::parse(j.out);
    ASSERT_EQ(list.size(), 2u);
    // "ok" is false for a skipped library as well, so a reader of the JSON has to look at
    // "skipped" to tell it from a failure.
    EXPECT_FALSE(list[0]["ok"].get<bool>());
    EXPECT_NE(list[0]["skipped"].get<std::string>().find("no VSTPluginMain"), std::string::npos);
    EXPECT_EQ(list[1]["name"], "Plain Gain");
    EXPECT_EQ(list[1]["uniqueIdText"], "PlGn");

    // A folder link back up is not followed: it would list the folder again,
    // deeper, and the folders around it. A link elsewhere is.
    fs::create_directory_symlink("..", dir / "vst" / "sub" / "up");
    // This folder lies outside the scanned one and can be reached only through the link, so
    // finding its two files proves that the link was followed.
    fs::create_directories(dir / "more");
    fs::copy_file(ONE_INPUT_PLUGIN, dir / "more" / "one.so");
    fs::copy_file(MAIN_ONLY_PLUGIN, dir / "more" / "old.so");  // exports `main` only
    fs::create_directory_symlink(dir / "more", dir / "vst" / "sub" / "more");
    const vt::Result loop = vt::velt({"scan", dir / "vst" / "sub", "--timeout", "2"});
    EXPECT_EQ(loop.exitCode, 0) << loop.err;
    // The three are plain.so, one.so and old.so; exporting `main` alone is enough to count as a
    // plug-in. no-entry.so is again the one skipped.
    EXPECT_NE(loop.out.find("3 plug-ins found, 0 failed, 1 other library skipped"), std::string::npos) << loop.out;
    // The path goes through the link and not to its target. The two spaces before it and the line
    // break after it tie the match to the end of a table row.
    EXPECT_NE(loop.out.find("  " + (dir / "vst" / "sub" / "more" / "old.so").string() + "\n"), std::string::npos)
        << loop.out;
    EXPECT_NE(loop.out.find("  " + (dir / "vst" / "sub" / "more" / "one.so").string() + "\n"), std::string::npos)
        << loop.out;
    EXPECT_EQ(loop.out.find("/up/"), std::string::npos) << loop.out;
    // Removing a symbolic link leaves its target alone, so "more" and the folder above stay as
    // they are.
    fs::remove(dir / "vst" / "sub" / "more");
    fs::remove(dir / "vst" / "sub" / "up");

    // A file named on its own must be a plug-in.
    const vt::Result notPlugin = vt::velt({"scan", dir / "vst" / "sub" / "no-entry.so"});
    // The same file was skipped with status 0 when its folder was scanned. Naming it says it
    // should be a plug-in, so now it is a failure.
    EXPECT_EQ(notPlugin.exitCode, 1);
    EXPECT_NE(notPlugin.err.find("no-entry.so: no VSTPluginMain (nor main)"), std::string::npos) << notPlugin.err;

    // A folder reached first through a deep link is still entered where it is.
    fs::create_directories(dir / "walk" / "a" / "1" / "2" / "3" / "4" / "5" / "6" / "7");
    fs::create_directories(dir / "walk" / "d" / "c");
    // The link sits nine levels down and leads to "d", which also lies directly under "walk". A
    // walk that marked "d" as visited by way of the link, and then stopped for depth, would never
    // reach d/c/deep.so.
    fs::create_directory_symlink(dir / "walk" / "d", dir / "walk" / "a" / "1" / "2" / "3" / "4" / "5" / "6" / "7" / "l");
    fs::copy_file(PLAIN_PLUGIN, dir / "walk" / "d" / "c" / "deep.so");
    const vt::Result deep = vt::velt({"scan", dir / "walk"});
    // Exactly one: the file is neither lost nor listed once for each path that leads to it.
    EXPECT_NE(deep.out.find("1 plug-in found, 0 failed"), std::string::npos) << deep.out;
    // With standard input closed the probes still report.
    const std::string closedIn = "'" + vt::veltPath() + "' scan '" + PLAIN_PLUGIN + "' 0<&- >/dev/null 2>&1";
    EXPECT_EQ(std::system(closedIn.c_str()), 0);

    // A file is scanned as it is; a missing folder fails.
    const vt::Result clean = vt::velt({"scan", dir / "vst" / "sub" / "plain.so", dir / "missing"});
    // One bad argument sets the status but does not stop the others from being scanned.
    EXPECT_EQ(clean.exitCode, 1);
    EXPECT_NE(clean.out.find("1 plug-in found, 0 failed"), std::string::npos) << clean.out;
    EXPECT_NE(clean.err.find("'" + (dir / "missing").string() + "' is neither a folder nor a file"), std::string::npos);

    // A bare file name is the file in the working folder, even when the
    // library search path has one of that name.
    const fs::path bare = fs::current_path() / "libm.so.6";
    // A copy left in the working folder by a run that was cut short must not make this one fail,
    // hence the overwriting.
    fs::copy_file(PLAIN_PLUGIN, bare, fs::copy_options::overwrite_existing);
    const vt::Result named = vt::velt({"scan", "libm.so.6"});
    // Removed before the checks and as soon as velt has ended, because the file is in the shared
    // working folder and not in the temporary one.
    fs::remove(bare);
    EXPECT_EQ(named.exitCode, 0) << named.err;
    EXPECT_NE(named.out.find("Plain Gain"), std::string::npos) << named.out;
}

TEST(VeltErrors, InterruptedRenderLeavesNoOutputAndNoTemporaryFile) {
    TempDir dir;
    // 120 s at 48000 Hz in blocks of 32 frames is 180,000 calls into the plug-in, enough to keep
    // the render busy until the signal arrives.
    vt::writeAudio(dir / "long.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2,
                   vt::testSignal(48000, 2, 120.0, 4, 16));
    // Every signal that ends a process by default, Ctrl-C to a closed terminal.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM}) {
        SCOPED_TRACE(strsignal(sig));
        const pid_t pid = vt::spawnVelt({"render", "--plugin", vt::pluginPath(), dir / "long.wav", dir / "out.flac",
                                         "--block", "32", "--set", "lm50=2", "--set", "lm2k=-3"});
        // Wait until the temporary output exists, then interrupt.
        ASSERT_TRUE(vt::eventually([&] { return holdsPendingFile(dir.path()); }, std::chrono::seconds(10)));
        // The temporary file appears when the output is opened; the pause lets the render get into
        // its processing loop.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::kill(pid, sig);
        const vt::Result r = vt::waitFor(pid);
        // velt has to end by the signal itself and not with an ordinary exit status, so that a
        // shell or a script above it can tell that it was interrupted.
        EXPECT_EQ(r.signal, sig);
        // The list rules out both a partial out.flac and a leftover temporary file.
        EXPECT_EQ(dir.names(), std::vector<std::string>{"long.wav"});
    }
}

TEST(VeltErrors, SecondStopSignalEndsARunStuckInAPlugIn) {
    TempDir dir;
    vt::writeAudio(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, vt::testSignal(48000, 2, 1.0, 4, 16));
    // Whether the process has the plug-in's file in its memory map, which shows that loading has
    // got as far as the library. Only the file name is compared, so a differently written path
    // still matches. For a process that is gone the map cannot be read and the answer is false.
    auto mapped = [](pid_t pid, const std::string& file) {
        std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
        const std::string name = fs::path(file).filename().string();
        for (std::string line; std::getline(maps, line);)
            if (line.find(name) != std::string::npos) return true;
        return false;
    };
    // Stuck in the entry point, before any output exists; stuck in the first
    // block, with the temporary output open, which must go too.
    const struct {
        const char* plugin;
        int sig;
        // True when the plug-in hangs while processing, by which time the temporary output is
        // open. The wait below then asks for that file as well as for the mapped library.
        bool hasPending;
    } cases[] = {{HANG_PLUGIN, SIGINT, false}, {HANG_PROCESS_PLUGIN, SIGTERM, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.plugin) + " " + strsignal(c.sig));
        const pid_t pid = vt::spawnVelt({"render", "--plugin", c.plugin, dir / "in.wav", dir / "out.wav"});
        ASSERT_TRUE(vt::eventually(
            [&] { return mapped(pid, c.plugin) && (!c.hasPending || holdsPendingFile(dir.path())); },
            std::chrono::seconds(10)));
        // The library is mapped slightly before its code runs; the pause lets the plug-in reach
        // its endless loop.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        int status = 0;
        ::kill(pid, c.sig);  // asks to stop; the loops never see it
        // Long enough to keep the two signals apart, since two that arrive together count as one
        // request, and far below the 3 s after which a single signal ends the run by itself.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // With WNOHANG, 0 means the child is still running: the first signal has only asked it to
        // stop.
        EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0);
        ::kill(pid, c.sig);
        // A run that ignores the second signal is killed after a minute.
        if (!vt::eventually([&] { return ::waitpid(pid, &status, WNOHANG) != 0; }, std::chrono::minutes(1))) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << "the second signal did not end velt";
            // After the forced kill, `status` describes SIGKILL, and the checks below would only
            // repeat the failure in a confusing way.
            continue;
        }
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << status;
        EXPECT_EQ(dir.names(), std::vector<std::string>{"in.wav"});
    }
    // One signal alone: the run is ended once it has not stopped within 3 s.
    const fs::path err = dir.path().parent_path() / (dir.path().filename().string() + ".err");
    const pid_t pid = vt::spawnVelt({"render", "--plugin", HANG_PROCESS_PLUGIN, dir / "in.wav", dir / "out.wav"}, {},
                                    err);
    ASSERT_TRUE(vt::eventually([&] { return holdsPendingFile(dir.path()); }, std::chrono::seconds(10)));
    // Read before the signal is sent, so the measured time cannot come out shorter than the real
    // one.
    const auto asked = std::chrono::steady_clock::now();
    ::kill(pid, SIGTERM);
    int status = 0;
    if (!vt::eventually([&] { return ::waitpid(pid, &status, WNOHANG) != 0; }, std::chrono::minutes(1))) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "a stop signal alone did not end velt";
    }
    // Half a second under the 3 s limit, to allow for timer tolerance, but long enough to show
    // that the first signal did not end the run at once.
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(2500));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(dir.names(), std::vector<std::string>{"in.wav"});
    const std::string said = readText(err);
    fs::remove(err);
    EXPECT_NE(said.find("the stop request was not done in time"), std::string::npos) << said;
}

// Once a loop has seen the stop request, the clean-up (a plug-in that takes 4 s
// to close) has its own time and ends cleanly.
TEST(VeltErrors, StopSeenInTimeGetsItsCleanUp) {
    TempDir dir;
    // 20 s of audio keeps the render going until the signal arrives, so the stop is seen by a loop
    // and not by a run that has already finished.
    vt::writeAudio(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, vt::testSignal(48000, 2, 20.0, 12, 16));
    const pid_t pid = vt::spawnVelt({"render", "--plugin", SLOW_CLOSE_PLUGIN, dir / "in.wav", dir / "out.wav"}, {},
                                    dir / "stderr.txt");
    ASSERT_TRUE(vt::eventually([&] { return holdsPendingFile(dir.path()); }, std::chrono::seconds(10)));
    ::kill(pid, SIGTERM);
    const vt::Result r = vt::waitFor(pid);
    // The 4 s close is longer than the 3 s a stop request may go unseen. If the clean-up had to
    // fit into that same limit, the run would be cut off, and the message checked below would give
    // it away.
    EXPECT_EQ(r.signal, SIGTERM);
    const std::string said = readText(dir / "stderr.txt");
    EXPECT_NE(said.find("velt: interrupted; no output written"), std::string::npos) << said;
    EXPECT_EQ(said.find("stopped at once"), std::string::npos) << said;
    // stderr.txt is in the list because this test, unlike the one before it, sends standard error
    // into its own folder.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"in.wav", "stderr.txt"}));
}

// `timeout` and a kill of the process group deliver one SIGTERM twice at once:
// one request, a clean stop, and the table says which files were not rendered.
TEST(VeltErrors, OneStopRequestDeliveredTwiceStopsCleanly) {
    TempDir dir;
    fs::create_directory(dir / "in");
    fs::create_directory(dir / "out");
    // 60 s in blocks of 16 frames is 180,000 blocks for each file. With one worker, b.wav still
    // waits its turn while a.wav is being rendered, so the signals catch one file at work and one
    // not yet begun.
    for (const char* name : {"a.wav", "b.wav"})
        vt::writeAudio(dir / "in" / name, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2,
                       vt::testSignal(48000, 2, 60.0, 5, 16));
    const pid_t pid = vt::spawnVelt({"render", "--plugin", vt::pluginPath(), dir / "in" / "a.wav", dir / "in" / "b.wav",
                                     "-o", dir / "out", "-j", "1", "--block", "16", "-q"},
                                    dir / "stdout.txt", dir / "stderr.txt");
    // The batch writes its temporary files into the output folder, so that is the one to watch,
    // not the test folder itself.
    ASSERT_TRUE(vt::eventually([&] { return holdsPendingFile(dir / "out"); }, std::chrono::seconds(10)));
    ::kill(pid, SIGTERM);
    ::kill(pid, SIGTERM);
    const vt::Result r = vt::waitFor(pid);
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_TRUE(vt::TempDir::names(dir / "out").empty());
    const std::string out = readText(dir / "stdout.txt"), err = readText(dir / "stderr.txt");
    EXPECT_NE(err.find("velt: interrupted; no output written"), std::string::npos) << err;
    EXPECT_EQ(err.find("stopped at once"), std::string::npos) << err;
    // Both rows are alike although only a.wav had been started. " +" accepts any column width, so
    // the check does not depend on how the table is padded.
    EXPECT_TRUE(std::regex_search(out, std::regex("a\\.wav +stopped +not rendered"))) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("b\\.wav +stopped +not rendered"))) << out;
}

// What a plug-in prints goes to standard error, and the global locale it sets
// (a decimal comma) changes none of velt's numbers, texts or tables.
TEST(VeltErrors, PlugInOutputAndLocaleStayOutOfTheResults) {
    TempDir dir;
    vt::writeAudio(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 2, vt::testSignal(48000, 2, 0.5, 6));
    const vt::Result info = vt::velt({"info", CHATTY_PLUGIN, "--json"});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    // `accept` only answers whether the text is JSON, where `parse` would throw. A stray line from
    // the plug-in then shows up in the failure message together with the whole output.
    EXPECT_TRUE(nlohmann::json::accept(info.out)) << info.out;
    // The plug-in's text is moved to standard error, not swallowed.
    EXPECT_NE(info.err.find("plain gain: loaded"), std::string::npos) << info.err;

    const vt::Result render =
        vt::velt({"render", "--plugin", CHATTY_PLUGIN, dir / "in.wav", dir / "out.wav", "--set", "0=0.25"});
    ASSERT_EQ(render.exitCode, 0) << render.err;
    // The whole output has to match, and "." does not match a line break, so an extra line from
    // the plug-in fails it. The points are literal: a peak printed as "-12,3" under the plug-in's
    // locale would not match.
    EXPECT_TRUE(std::regex_match(render.out, std::regex("in\\.wav -> .*peak -[0-9]+\\.[0-9] -> -[0-9]+\\.[0-9] "
                                                        "dBFS; loudness -[0-9]+\\.[0-9] -> .*\n")))
        << render.out;
    EXPECT_NE(render.err.find("plain gain: first block"), std::string::npos) << render.err;

    const vt::Result response = vt::velt({"response", "--plugin", CHATTY_PLUGIN, "--csv", dir / "r.csv"});
    ASSERT_EQ(response.exitCode, 0) << response.err;
    std::ifstream csv(dir / "r.csv");
    std::string line;
    // Reads the header row, which is not numeric and would fail the pattern below.
    std::getline(csv, line);
    int rows = 0;
    // Three fields exactly. With a decimal comma, a row such as 20.0,-1.50,0.25 would turn into
    // 20,0,-1,50,0,25, which has six fields and no points.
    for (; std::getline(csv, line); ++rows)
        ASSERT_TRUE(std::regex_match(line, std::regex("[0-9.e+]+,-?[0-9]+\\.[0-9]+,-?[0-9]+\\.[0-9]+"))) << line;
    // Guards against a file that has only its header, for which the loop would check nothing and
    // pass.
    EXPECT_GT(rows, 100);
}

// What a parent may leave behind: closed standard descriptors, SIGCHLD
// ignored, SIGTERM blocked, no HOME, fewer processors than the machine has.
TEST(VeltErrors, InheritedProcessStateIsRepaired) {
    TempDir dir;
    vt::writeAudio(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 2, vt::testSignal(48000, 2, 0.5, 7));
    // With standard input and error closed, the output must not take their
    // numbers, or the plug-in's text would go into the audio.
    ASSERT_EQ(vt::velt({"render", "--plugin", CHATTY_PLUGIN, dir / "in.wav", dir / "ref.wav"}).exitCode, 0);
    // The function passed last runs in the child before velt starts, so the test keeps its own
    // descriptors. A newly opened file gets the lowest free number: with 0 and 2 closed, the
    // second file velt opens would become descriptor 2, where error text is written.
    const vt::Result closed = vt::velt({"render", "--plugin", CHATTY_PLUGIN, dir / "in.wav", dir / "out.wav"}, {}, -1,
                                       {}, -1, [] {
                                           ::close(0);
                                           ::close(2);
                                       });
    ASSERT_EQ(closed.exitCode, 0);
    EXPECT_EQ(vt::readAudio(dir / "out.wav").samples, vt::readAudio(dir / "ref.wav").samples);
    // Searches the raw bytes, because text that landed outside the sample data would not show up
    // in the decoded samples compared above.
    EXPECT_EQ(readText(dir / "out.wav").find("plain gain"), std::string::npos);
    // A closed standard output is still a failure to write it.
    EXPECT_EQ(vt::velt({"info", "--plugin", vt::pluginPath()}, {}, -1, {}, -1, [] { ::close(1); }).exitCode, 1);

    // Scan waits for its probes with SIGCHLD ignored, and stops on SIGTERM blocked.
    const vt::Result scan = vt::velt({"scan", PLAIN_PLUGIN}, {}, -1, {}, -1, [] {
        ::signal(SIGCHLD, SIG_IGN);
        // An ignored signal and the blocked set both survive the start of a new program. While
        // SIGCHLD is ignored the kernel discards the status of ended children, and a wait for a
        // probe would find nothing to report unless velt restores the default.
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        ::sigprocmask(SIG_BLOCK, &term, nullptr);
    });
    EXPECT_EQ(scan.exitCode, 0) << scan.err;
    EXPECT_NE(scan.out.find("1 plug-in found, 0 failed"), std::string::npos) << scan.out;

    // Without HOME, ~/.vst is the account's.
    const passwd* account = ::getpwuid(::getuid());
    ASSERT_NE(account, nullptr);
    const vt::Result noHome = vt::velt({"info", "--plugin", "velt-no-such-plug-in.so"}, {{"HOME", vt::kUnset}});
    EXPECT_NE(noHome.err.find("not found in " + (fs::path(account->pw_dir) / ".vst").string()), std::string::npos)
        << noHome.err;

    // The default number of workers is the processors velt may run on.
    fs::copy_file(dir / "in.wav", dir / "second.wav");
    fs::create_directory(dir / "batch");
    const vt::Result one = vt::velt({"render", "--plugin", vt::pluginPath(), dir / "in.wav", dir / "second.wav", "-o",
                                     dir / "batch"},
                                    {}, -1, {}, -1,
                                    [] {
                                        // Narrows the child to the first processor it is already
                                        // allowed to use: from {2, 3} it keeps 2. Taking processor
                                        // 0 outright would fail where a container or a parent has
                                        // excluded it. The setting carries over into velt.
                                        cpu_set_t set;
                                        ::sched_getaffinity(0, sizeof set, &set);
                                        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
                                            if (CPU_ISSET(cpu, &set)) {
                                                CPU_ZERO(&set);
                                                CPU_SET(cpu, &set);
                                                break;
                                            }
                                        ::sched_setaffinity(0, sizeof set, &set);
                                    });
    EXPECT_EQ(one.exitCode, 0) << one.err;
    // The space after "worker" matters: it rules out "workers", and the digit before it rules out
    // larger counts such as 12.
    EXPECT_NE(one.err.find("with 1 worker "), std::string::npos) << one.err;
}

// A plug-in that calls exit() ends velt in the middle of its work: a failure,
// named, with no temporary file left, wherever it happens.
TEST(VeltErrors, PlugInThatCallsExitFailsTheRun) {
    TempDir dir;
    vt::writeAudio(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 2, vt::testSignal(48000, 2, 2.0, 8));
    // The moments run from loading through the first and a later block to closing. The unruly test
    // plug-in reads the moment from the environment variable set for each run.
    for (const char* when : {"load", "first", "late", "close"}) {
        SCOPED_TRACE(when);
        // Does nothing when the file is absent, so each round starts from in.wav alone whatever
        // the one before it left.
        fs::remove(dir / "out.wav");
        const vt::Result r = vt::velt({"render", "--plugin", UNRULY_PLUGIN, dir / "in.wav", dir / "out.wav"},
                                      {{"VELT_TEST_UNRULY", std::string("exit@") + when}});
        // The failure status has to come from velt. An exit in the middle of a render must not
        // pass for success, even when the output is already in place, as it is for "close".
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("the plug-in ended the process (it called exit)"), std::string::npos) << r.err;
        // Closing comes after the output is complete and in place.
        const std::vector<std::string> left = std::string(when) == "close"
                                                  ? std::vector<std::string>{"in.wav", "out.wav"}
                                                  : std::vector<std::string>{"in.wav"};
        EXPECT_EQ(dir.names(), left);
    }
    // The same rule for another command that writes a file: no table may be left behind, complete
    // or partial.
    const vt::Result response = vt::velt({"response", "--plugin", UNRULY_PLUGIN, "--csv", dir / "r.csv"},
                                         {{"VELT_TEST_UNRULY", "exit@first"}});
    EXPECT_EQ(response.exitCode, 1);
    EXPECT_FALSE(fs::exists(dir / "r.csv"));
}

// A plug-in that moves the working folder (when loaded, while it takes a
// value, or while processing) must not change which files relative names mean.
TEST(VeltErrors, PlugInThatMovesTheWorkingFolderDoesNotMoveTheFiles) {
    TempDir dir;
    // Kept for comparison with the output. The files are 32-bit float, so the samples come back
    // without rounding and can be compared for equality.
    const std::vector<float> take = vt::testSignal(48000, 2, 2.0, 9);
    vt::writeAudio(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 2, take);
    fs::create_directory(dir / "elsewhere");
    // A decoy with the same name, half the length and other contents. If "in.wav" were looked up
    // after the plug-in has moved the working folder, the render would succeed on the wrong file
    // and only the samples would tell.
    vt::writeAudio(dir / "elsewhere" / "in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 2,
                   vt::testSignal(48000, 2, 1.0, 10));
    // velt by relative names in the test's folder, with the plug-in moving to "elsewhere" at `when`.
    auto run = [&](const std::vector<std::string>& args, const std::string& when) {
        // The folder is changed in the child only, because a change in the test process would
        // affect every test after this one. The path is copied into the function beforehand.
        const std::string here = dir.path();
        return vt::velt(args,
                        {{"VELT_TEST_UNRULY", "chdir@" + when}, {"VELT_TEST_UNRULY_DIR", dir / "elsewhere"}}, -1,
                        {}, -1, [here] {
                            // `_exit` ends the child without running exit handlers or flushing
                            // buffers it shares with the test process. No test here expects 99, so
                            // a failed change of folder cannot pass for a result of velt.
                            if (::chdir(here.c_str()) != 0) ::_exit(99);
                        });
    };
    for (const char* when : {"load", "set", "late"}) {
        SCOPED_TRACE(when);
        fs::remove(dir / "out.wav");
        const vt::Result r =
            run({"render", "--plugin", UNRULY_PLUGIN, "in.wav", "out.wav", "--set", "Gain=0.5"}, when);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.err.find("the plug-in changed the working folder"), std::string::npos) << r.err;
        EXPECT_EQ(vt::readAudio(dir / "out.wav").samples, take);  // the plain gain at its default: unchanged
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"elsewhere", "in.wav", "out.wav"}));
        // The decoy's folder has gained nothing, so the output was not written relative to the new
        // working folder either.
        EXPECT_EQ(TempDir::names(dir / "elsewhere"), (std::vector<std::string>{"in.wav"}));
    }
    // A preset file loaded into the plug-in sets its values too.
    fs::remove(dir / "out.wav");
    // The order counts: `convert` reads the p.fxp that `save` has just written. If the first name
    // went astray, the second run would fail as well.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"preset", "save", "p.fxp", "--plugin", UNRULY_PLUGIN, "--set", "Gain=0.5"},
             {"preset", "convert", "p.fxp", "p.fxb", "--plugin", UNRULY_PLUGIN}}) {
        SCOPED_TRACE(args[1]);
        const vt::Result r = run(args, "set");
        EXPECT_EQ(r.exitCode, 0) << r.err;
    }
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"elsewhere", "in.wav", "p.fxb", "p.fxp"}));
    EXPECT_EQ(TempDir::names(dir / "elsewhere"), (std::vector<std::string>{"in.wav"}));
}

// A plug-in that takes SIGTERM and SIGSEGV for itself and blocks SIGINT when
// loaded: velt takes them back, says so, and Ctrl-C still stops the render
// cleanly.
TEST(VeltErrors, PlugInThatTakesTheStopSignalDoesNotKeepIt) {
    TempDir dir;
    // In blocks of one frame, 60 s at 48000 Hz makes 2,880,000 calls, so the render is still
    // running when the signal is sent.
    vt::writeAudio(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, vt::testSignal(48000, 2, 60.0, 11, 16));
    ::setenv("VELT_TEST_UNRULY", "signals@load", 1);
    // This call is given no environment, so the variable is set in the test process for the child
    // to inherit. It is removed straight after, or the later tests' runs would inherit it too.
    const pid_t pid = vt::spawnVelt(
        {"render", "--plugin", UNRULY_PLUGIN, dir / "in.wav", dir / "out.wav", "--block", "1", "-q"}, {},
        dir / "stderr.txt");
    ::unsetenv("VELT_TEST_UNRULY");
    ASSERT_TRUE(vt::eventually([&] { return holdsPendingFile(dir.path()); }, std::chrono::seconds(10)));
    ::kill(pid, SIGINT);
    const vt::Result r = vt::waitFor(pid);
    // Had the plug-in's block on SIGINT stayed in force, the signal would remain pending and the
    // render would run on to its end.
    EXPECT_EQ(r.signal, SIGINT);
    const std::string said = readText(dir / "stderr.txt");
    EXPECT_NE(said.find("the plug-in replaced or blocked velt's handling of SIGTERM, SIGSEGV, SIGINT"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("velt: interrupted; no output written"), std::string::npos) << said;
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"in.wav", "stderr.txt"}));
}

TEST(VeltScan, ProbeOfAHangingPlugInEndsWhenVeltIsKilled) {
    // The 100 s limit is longer than the whole test waits, so the probe cannot end merely because
    // its time is up.
    const pid_t pid = vt::spawnVelt({"scan", HANG_PLUGIN, "--timeout", "100"});
    // The probe is velt's child; SIGKILL cannot be caught, so the child must
    // learn of its parent's death from the kernel.
    pid_t probe = 0;
    vt::eventually(
        [&] {
            // The kernel lists here the children started by the process's main thread. Until the
            // probe exists the list is empty, reading a number fails, `probe` stays 0 and the poll
            // goes on.
            std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
            children >> probe;
            return probe > 0;
        },
        std::chrono::seconds(10));
    ASSERT_GT(probe, 0);
    ::kill(pid, SIGKILL);
    // Collects velt's own status, so that from here on the probe has lost its parent.
    vt::waitFor(pid);
    // Gone, or a zombie waiting for whichever process adopted it.
    auto ended = [probe] {
        std::ifstream stat("/proc/" + std::to_string(probe) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The line reads like "4711 (name) Z 1 ...". The name may contain brackets and spaces, so
        // the last ") " is the one that closes it, and the state letter stands two characters
        // further on. A process that is gone gives an empty text, where nothing is found, and that
        // counts as ended too.
        const size_t at = text.rfind(") ");
        return at == std::string::npos || text.compare(at + 2, 1, "Z") == 0;
    };
    const bool gone = vt::eventually(ended, std::chrono::minutes(1));
    // A probe that outlived velt would hang for good, so it is killed here before the failure is
    // reported.
    if (!gone) ::kill(probe, SIGKILL);
    EXPECT_TRUE(gone);
}

TEST(VeltErrors, OutputThatIsNotARegularFileIsRefusedEvenWithForce) {
    TempDir dir;
    // Outputs are renamed into place: a pipe (or /dev/stdout) would be replaced.
    ASSERT_EQ(::mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
    // Nobody reads from this pipe, so a plain open for writing would block. The run has to notice
    // what kind of file it is without opening it that way.
    const vt::Result r = vt::velt({"generate", dir / "pipe.wav", "--seconds", "0.1", "--force"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("is not a regular file; velt writes files"), std::string::npos) << r.err;
    // The refusal must leave the pipe itself in place, not a regular file under the same name.
    EXPECT_TRUE(fs::is_fifo(dir / "pipe.wav"));
    EXPECT_EQ(dir.names(), std::vector<std::string>{"pipe.wav"});
}

TEST(VeltErrors, FileSizeLimitIsAWriteErrorAndLeavesNothing) {
    TempDir dir;
    // 4 s of stereo float is 48000 * 4 * 2 * 4 = 1,536,000 bytes of samples, well above the limit
    // of 256 << 10 = 262,144 bytes.
    vt::writeAudio(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 2, vt::testSignal(48000, 2, 4.0, 4));
    fs::create_directory(dir / "out");
    const std::vector<std::vector<std::string>> runs = {
        {"render", "--plugin", vt::pluginPath(), dir / "in.wav", dir / "out" / "x.wav"},
        {"render", "--plugin", vt::pluginPath(), dir / "in.wav", "-o", dir / "out", "--ext", "flac"},
        {"generate", dir / "out" / "g.wav", "--seconds", "4", "--format", "float"}};
    for (const auto& args : runs) {
        SCOPED_TRACE(args[0] + " " + args.back());
        // Going over the limit also raises SIGXFSZ, which by default ends the process. Status 1
        // shows that velt lives on to report the error and remove its temporary file.
        const vt::Result r = vt::velt(args, {}, 256 << 10);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE((r.out + r.err).find("File too large"), std::string::npos) << r.out << r.err;  // batch: in the table
        EXPECT_TRUE(TempDir::names(dir / "out").empty());
    }
}

// FLAC and Vorbis encoders write their last block while the file is closed,
// where libsndfile does not check the write: a limit one byte short of the
// whole file must still fail it.
TEST(VeltErrors, WriteFailingAsTheEncoderFinishesFailsTheFile) {
    TempDir dir;
    vt::writeAudio(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 2, vt::testSignal(48000, 2, 1.0, 13));
    for (const char* name : {"whole.flac", "whole.ogg"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(vt::velt({"render", "--plugin", PLAIN_PLUGIN, dir / "in.wav", dir / name}).exitCode, 0);
        // The size of a complete file, measured first. The second run repeats the same render, so
        // one byte less than this cuts off only the very end. The test needs the encoder to
        // produce the same number of bytes both times.
        const auto size = static_cast<long long>(fs::file_size(dir / name));
        // Keeps the extension, which selects the format: whole.ogg is tried again as cut.ogg.
        const std::string cut = std::string("cut") + fs::path(name).extension().string();
        const vt::Result r = vt::velt({"render", "--plugin", PLAIN_PLUGIN, dir / "in.wav", dir / cut}, {}, size - 1);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("cannot write '" + (dir / cut).string() + "': File too large"), std::string::npos)
            << r.err;
        EXPECT_FALSE(fs::exists(dir / cut));
        fs::remove(dir / name);
    }
    EXPECT_EQ(dir.names(), std::vector<std::string>{"in.wav"});
}

TEST(VeltErrors, PlugInCrashDuringRenderIsReportedAndLeavesNoTemporaryFile) {
    TempDir dir;
    vt::writeAudio(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, vt::testSignal(48000, 2, 0.5, 4, 16));
    fs::create_directory(dir / "out");
    // Once as a single file and once as a batch with two workers, where the temporary file lies in
    // another folder and the crash happens on a worker.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {dir / "in.wav", dir / "out.wav"}, {dir / "in.wav", "-o", dir / "out", "-j", "2"}}) {
        std::vector<std::string> a = {"render", "--plugin", CRASH_PROCESS_PLUGIN};
        a.insert(a.end(), args.begin(), args.end());
        const vt::Result r = vt::velt(a);
        // After the message and the clean-up the process still ends by SIGSEGV, so whatever
        // started velt sees a crash and not an ordinary error.
        EXPECT_EQ(r.signal, SIGSEGV);
        EXPECT_NE(r.err.find("velt: error: crashed (SIGSEGV, segmentation fault), most likely in the plug-in; "
                             "no partial output left\n"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"in.wav", "out"}));
        // The batch's temporary file would be in this folder, which the list above does not look
        // into.
        EXPECT_TRUE(TempDir::names(dir / "out").empty());
    }
}

TEST(VeltScan, NameThatIsNotUtf8IsShownNotFailed) {
    const vt::Result info = vt::velt({"info", "--plugin", LATIN1_PLUGIN, "--json"});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    // EF BF BD is U+FFFD in UTF-8. The JSON library by default refuses to write a string that is
    // not valid UTF-8, so the name has to be repaired before it gets there.
    EXPECT_EQ(nlohmann::json::parse(info.out)["name"], "Pl\xef\xbf\xbdin Gain");  // U+FFFD for the bad byte
    TempDir dir;
    fs::copy_file(LATIN1_PLUGIN, dir / "latin1.so");
    const vt::Result scan = vt::velt({"scan", dir.path()});
    EXPECT_EQ(scan.exitCode, 0) << scan.err;
    EXPECT_NE(scan.out.find("Pl\xef\xbf\xbdin Gain"), std::string::npos) << scan.out;
}

TEST(VeltCli, HelpEverywhereAndUsageErrors) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--help"},
                                               {"info", "--help"},
                                               {"render", "--help"},
                                               {"response", "--help"},
                                               {"preset", "--help"},
                                               {"preset", "save", "--help"},
                                               {"preset", "load", "--help"},
                                               {"preset", "convert", "--help"},
                                               {"scan", "--help"},
                                               {"generate", "--help"}}) {
        const vt::Result r = vt::velt(args);
        EXPECT_EQ(r.exitCode, 0) << args[0];
        EXPECT_NE(r.out.find("Usage: velt"), std::string::npos) << r.out;
    }
    // Status 2 is for a command line that cannot be accepted as it stands. a.wav does not exist,
    // so the last of these shows that the block size is checked before any file is looked for.
    EXPECT_EQ(vt::velt({}).exitCode, 2);
    EXPECT_EQ(vt::velt({"render"}).exitCode, 2);
    EXPECT_EQ(vt::velt({"render", "a.wav", "--block", "0"}).exitCode, 2);
    const vt::Result twice = vt::velt({"info", vt::pluginPath(), "--plugin", PLAIN_PLUGIN});
    EXPECT_EQ(twice.exitCode, 2);
    EXPECT_NE(twice.err.find("PLUGIN excludes --plugin"), std::string::npos) << twice.err;
    // "-1e400" is written like an ordinary number but lies beyond the range of a double, about
    // 1.8e308, and would become infinite. It is refused just like a literal "inf".
    for (const auto& [option, value] : std::vector<std::pair<std::string, std::string>>{
             {"--freq", "nan"}, {"--level", "nan"}, {"--level", "inf"}, {"--level", "-1e400"}}) {
        TempDir dir;
        const vt::Result r = vt::velt({"generate", dir / "g.wav", "--signal", "sine", option, value});
        EXPECT_EQ(r.exitCode, 2) << option << " " << value;
        EXPECT_NE(r.err.find(option + ": '" + value + "' is not a finite number"), std::string::npos) << r.err;
        EXPECT_TRUE(dir.names().empty());
    }
    const vt::Result three = vt::velt({"render", "a.wav", "b.wav", "c.wav"});
    // Each argument is acceptable by itself; only the combination lacks an output folder. That is
    // found after the command line has been parsed, hence 1 and not 2.
    EXPECT_EQ(three.exitCode, 1);
    EXPECT_NE(three.err.find("several inputs with -o DIR"), std::string::npos);
}

}  // namespace
