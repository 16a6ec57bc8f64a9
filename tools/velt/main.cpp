// velt: a command-line VST 2.4 host for the Velt Mastering EQ (and any other
// VST 2.4 plug-in): batch rendering, response pictures, presets and scanning.
#include <CLI/CLI.hpp>
#include <sched.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "commands.h"
#include "audiofile.h"
#include "output.h"
#include "preset.h"
#include "render.h"
#include "response.h"

namespace {

constexpr const char* kSetHelp =
    "Set a parameter before processing: ID=VALUE, by id or name; VALUE is a plain number (-1.5, 3) or a value "
    "text the plug-in accepts (Mid/Side, \"70 + 15k\", On). Repeatable, applied in order after --preset";

// CLI11 keeps a reference to which and writes it during the parse, so the variable must outlive
// the app.
void addPlugin(CLI::App* cmd, std::string& which) {
    cmd->add_option("--plugin", which,
                    "The plug-in: a path, or a file name looked up in VST_PATH, ~/.vst, /usr/local/lib/vst, "
                    "/usr/lib/vst (default: velt-mastering-eq.so)");
}

void addSettings(CLI::App* cmd, std::vector<std::string>& sets, std::string& preset) {
    // A vector option would otherwise go on taking arguments: in "-s gain=3 in.wav out.wav" it
    // would swallow the two file names. With one value per flag, --set is repeated instead.
    cmd->add_option("--set,-s", sets, kSetHelp)->allow_extra_args(false)->type_name("ID=VALUE");
    cmd->add_option("--preset,-p", preset, "Load a preset (.fxp, .fxb or .json) before the --set values")
        ->type_name("FILE");
}

// A finite number ("nan", "inf" and "1e400" are usage errors).
const CLI::Validator kFinite(
    [](std::string& text) {
        double v = 0;
        // CLI11 reads an empty string as acceptance and any other text as the error message.
        return velt::parseNumber(text, v) ? std::string() : "'" + text + "' is not a finite number";
    },
    "NUMBER");

// Turns the option texts into what the commands take. An empty preset text leaves c.preset unset,
// and the settings keep their order on the command line, which is the order they are applied in.
// It is called inside run's try block, so errors from parseSetting end in its handlers.
velt::Configuration configuration(const std::string& plugin, const std::string& preset,
                                  const std::vector<std::string>& sets) {
    velt::Configuration c;
    c.pluginName = plugin;
    if (!preset.empty()) c.preset = preset;
    for (const std::string& s : sets) c.settings.push_back(velt::parseSetting(s));
    return c;
}

// What did not reach standard output (a full disk, a closed pipe) makes the
// run a failure, whatever the command said. A reader that stopped reading
// (`velt info | head`) knows why; only the other errors are named.
int finishStdout(int status) {
    FILE* out = velt::results();
    // Cleared so that the value read after a failed flush belongs to that flush and not to some
    // earlier call.
    errno = 0;
    int error = std::fflush(out) != 0 ? errno : 0;
    // ferror also remembers a write that failed earlier in the run, whose errno is long gone. That
    // case has lost set and error 0, and the message is then printed without a reason.
    const bool lost = error != 0 || std::ferror(out) != 0;
    // Closing can bring up an error that the flush did not, so it is checked too, but the first
    // error found is the one kept.
    if (std::fclose(out) != 0 && error == 0) error = errno;
    if (!lost && error == 0) return status;
    if (error != EPIPE)
        std::fprintf(stderr, "velt: error: cannot write standard output%s%s\n", error ? ": " : "",
                 error ? std::strerror(error) : "");
    // A command that had already failed keeps its own status; only a success is turned into a
    // failure.
    return status == velt::kExitOk ? velt::kExitFailure : status;
}

// The processors this process may run on (taskset, cgroup sets), as nproc counts them.
int usableCores() {
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    // hardware_concurrency may return 0 when it cannot tell, and at least one worker is needed.
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// Declares every option bound to a local variable, checks the command word, parses, then hands the
// variables to the chosen command. Returns the exit status: 2 for a command line that does not
// parse, otherwise the command's own status, or 1 when it throws.
int run(int argc, char** argv) {
    CLI::App app{"velt: a command-line VST 2.4 host for the Velt Mastering EQ. It renders audio files, draws the "
                 "response of a setting, moves presets and scans for plug-ins; it loads any VST 2.4 plug-in "
                 "through the same contract a DAW uses.",
                 "velt"};
    app.set_version_flag("--version", "velt 1.0.0");
    // Exactly one command per run. The sharing of variables between commands below depends on
    // this.
    app.require_subcommand(1);
    app.footer("Run 'velt COMMAND --help' for the options of a command.");

    // Several commands write to the same variables (paths, json, force, format), so a starting
    // value set here must suit each of them. Where the defaults differ, a command has its own, as
    // generate does with genRate and genChannels.
    std::string plugin, preset, format, outDir, pngFile, csvFile, programName, extension;
    std::vector<std::string> sets, paths, folders;
    bool json = false, force = false, quiet = false, verbose = false;
    int jobs = usableCores();
    // 0 channels means the option was not given. The range check on --channels allows only 1 and
    // 2, so 0 cannot be typed.
    int block = 512, channels = 0;
    double rate = 48000, timeout = 10;
    std::string size = "1200x720";

    CLI::App* info = app.add_subcommand("info", "Identity, capabilities and every parameter of the plug-in");
    CLI::Option* infoPlugin = info->add_option("PLUGIN", plugin, "The plug-in (path or file name); same as --plugin");
    addPlugin(info, plugin);
    // Both spellings write to plugin, so giving both is a usage error. --plugin is looked up by
    // name here, which is why addPlugin has to come first.
    infoPlugin->excludes("--plugin");
    addSettings(info, sets, preset);
    info->add_flag("--json", json, "Print JSON");

    CLI::App* render = app.add_subcommand(
        "render", "Process audio files: 'velt render IN OUT' or 'velt render IN... -o DIR'");
    // Takes any number of files, because the right count depends on -o; the render branch below
    // checks it after the parse.
    render->add_option("FILES", paths, "IN OUT, or the inputs when -o DIR is given")->required();
    render->add_option("-o,--output-dir", outDir, "Write every input into this folder (batch)")->type_name("DIR");
    render
        ->add_option("-j,--jobs", jobs,
                     "Files processed in parallel, one plug-in instance each (default: the processors velt may use)")
        ->check(CLI::Range(1, 256));
    addPlugin(render, plugin);
    addSettings(render, sets, preset);
    render->add_option("--block", block, "Frames per processReplacing call (default 512)")->check(CLI::Range(1, 65536));
    render->add_option("--format", format, "Output sample format: pcm16, pcm24, pcm32, float, double (default: keep the input's)");
    render->add_option("--channels", channels, "Output channels: 1 (the plug-in's first output) or 2 (default: as the input)")
        ->check(CLI::Range(1, 2));
    render->add_option("--ext", extension, "Batch: output type by extension, e.g. flac (default: the input's)");
    render->add_flag("-f,--force", force, "Overwrite existing outputs");
    render->add_flag("-q,--quiet", quiet, "No progress display");

    CLI::App* response = app.add_subcommand(
        "response", "Measure the magnitude response of a setting through processReplacing and draw it");
    addPlugin(response, plugin);
    addSettings(response, sets, preset);
    response->add_option("--rate", rate, "Sample rate in Hz (default 48000)");
    response->add_option("--png", pngFile, "Draw the response into this PNG")->type_name("FILE");
    response->add_option("--csv", csvFile, "Write the response as CSV (frequency, dB per curve)")->type_name("FILE");
    // Kept as text here; the response branch splits it and checks the limits.
    response->add_option("--size", size, "Picture size WIDTHxHEIGHT (default 1200x720)");
    response->add_flag("-f,--force", force, "Overwrite existing files");

    CLI::App* presetCmd = app.add_subcommand("preset", "Save, load and convert presets (.fxp, .fxb, .json)");
    presetCmd->require_subcommand(1);
    CLI::App* save = presetCmd->add_subcommand("save", "Save the plug-in's state after --preset/--set as FILE");
    // paths is a vector, which would accept several files; expected(1) makes it exactly one, and
    // paths.at(0) below relies on that.
    save->add_option("FILE", paths, "Output preset: .fxp (program), .fxb (bank) or .json")->required()->expected(1);
    addPlugin(save, plugin);
    addSettings(save, sets, preset);
    save->add_option("--name", programName, "Program name stored in .fxp files");
    save->add_flag("-f,--force", force, "Overwrite an existing file");
    CLI::App* load = presetCmd->add_subcommand("load", "Load a preset into a fresh instance and list the values");
    load->add_option("FILE", paths, "Preset: .fxp, .fxb or .json")->required()->expected(1);
    // Without addSettings, load and convert accept neither --preset nor --set, so the file is
    // applied to a fresh instance.
    addPlugin(load, plugin);
    load->add_flag("--json", json, "Print JSON");
    CLI::App* convert = presetCmd->add_subcommand("convert", "Load IN into a fresh instance and save it as OUT");
    convert->add_option("FILES", paths, "IN OUT")->required()->expected(2);
    addPlugin(convert, plugin);
    convert->add_flag("-f,--force", force, "Overwrite an existing file");

    std::string signal = "demo";
    double seconds = 8, level = -18, freq = 1000;
    int genRate = 48000, genChannels = 2;
    CLI::App* generate = app.add_subcommand("generate", "Write a test or demo signal (no files needed)");
    generate->add_option("FILE", paths, "Output audio file (.wav, .aiff, .flac, .ogg, .rf64, .w64, .caf)")
        ->required()
        ->expected(1);
    generate->add_option("--signal", signal, "demo (a short stereo groove), pink, sine or sweep (default demo)");
    generate->add_option("--seconds", seconds, "Length (default 8)");
    generate->add_option("--rate", genRate, "Sample rate (default 48000)");
    generate->add_option("--channels", genChannels, "1 or 2 (default 2)")->check(CLI::Range(1, 2));
    generate->add_option("--format", format, "Sample format: pcm16, pcm24, pcm32, float, double (default pcm24)");
    // The finite check matters here: a NaN level would pass runGenerate's test for levels above 0,
    // since that comparison is false, and would then make every sample NaN.
    generate->add_option("--level", level, "Peak level of pink, sine and sweep in dBFS (default -18)")->check(kFinite);
    generate->add_option("--freq", freq, "Frequency of the sine in Hz (default 1000)")->check(kFinite);
    generate->add_flag("-f,--force", force, "Overwrite an existing file");

    CLI::App* scan = app.add_subcommand(
        "scan", "List the VST 2.4 plug-ins in the usual folders, each opened in a child process");
    scan->add_option("DIRS", folders,
                     "Folders or plug-in files to scan (default: VST_PATH, ~/.vst, /usr/local/lib/vst, /usr/lib/vst)");
    scan->add_option("--timeout", timeout, "Seconds a plug-in may take to load (default 10)");
    scan->add_flag("--json", json, "Print JSON");
    scan->add_flag("-v,--verbose", verbose, "Show what plug-ins print while they load");

    // Looks at the command word before the parser does, so that a mistyped command gets one line
    // with the valid names. A first argument starting with a dash, such as --help, is left to the
    // parser.
    if (argc >= 2 && argv[1][0] != '-') {
        bool known = false;
        std::vector<std::string> names;
        // The empty filter selects every declared command. Called without an argument,
        // get_subcommands gives only the parsed ones, and nothing is parsed yet.
        for (const CLI::App* sub : app.get_subcommands({})) {
            names.push_back(sub->get_name());
            known = known || sub->get_name() == argv[1];
        }
        if (!known) {
            std::fprintf(stderr, "velt: error: unknown command '%s'; commands: %s (see velt --help)\n", argv[1],
                         velt::join(names, ", ").c_str());
            return velt::kExitUsage;
        }
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help and --version also arrive as a ParseError, with code 0. exit prints the text;
        // CLI11's various error codes are all reduced to the one usage status.
        const int code = app.exit(e);
        return code == 0 ? velt::kExitOk : velt::kExitUsage;
    }
    // Comes after the parse, when help and version texts are already printed, and before any
    // command can load a plug-in.
    velt::separatePluginOutput();

    // Everything thrown from here on, by a command or by the option checks in front of it, ends in
    // the handlers below and becomes an exit status.
    try {
        if (info->parsed()) return velt::runInfo(configuration(plugin, preset, sets), json);
        if (render->parsed()) {
            velt::RenderOptions o;
            o.config = configuration(plugin, preset, sets);
            o.block = block;
            // 0 stands for no --format.
            o.subtype = format.empty() ? 0 : velt::sampleFormatByName(format);
            o.channels = channels;
            o.force = force;
            o.quiet = quiet;
            // "flac" and ".flac" both become ".flac".
            if (!extension.empty()) o.extension = extension[0] == '.' ? extension : "." + extension;
            std::vector<velt::fs::path> files(paths.begin(), paths.end());
            if (!outDir.empty()) {
                // The made-up name "x.flac" lets containerOf judge the extension by itself. The
                // result is dropped; the call is made so that an error comes before any file is
                // processed.
                if (!o.extension.empty()) velt::containerOf("x" + o.extension);
                return velt::runRender(files, std::nullopt, velt::fs::path(outDir), jobs, o);
            }
            // In the single-file form the output name already carries the extension.
            if (!extension.empty()) throw velt::Failure("--ext applies to batch work with -o DIR");
            if (files.size() != 2)
                throw velt::Failure("render takes IN OUT, or several inputs with -o DIR (got " +
                                    velt::counted(files.size(), "file") + ")");
            // With an error code, is_directory returns false for an output that does not exist yet
            // instead of throwing.
            std::error_code ec;
            if (velt::fs::is_directory(files[1], ec))
                throw velt::Failure("output " + velt::quote(files[1]) +
                                    " is a folder; name the output file, or give -o DIR for batch work");
            velt::containerOf(files[1]);
            // One input needs one worker, so --jobs has no effect here.
            return velt::runRender({files[0]}, files[1], std::nullopt, 1, o);
        }
        if (response->parsed()) {
            velt::ResponseOptions o;
            o.config = configuration(plugin, preset, sets);
            o.rate = rate;
            if (!pngFile.empty()) o.png = pngFile;
            if (!csvFile.empty()) o.csv = csvFile;
            o.force = force;
            int used = 0;
            // %n stores how many characters were read and is not counted in the result.
            // "1200x720px" yields both numbers but reads 8 of 10 characters, so it is refused.
            if (std::sscanf(size.c_str(), "%dx%d%n", &o.width, &o.height, &used) != 2 ||
                used != static_cast<int>(size.size()) || o.width < 200 || o.height < 150 || o.width > 8000 ||
                o.height > 8000)
                throw velt::Failure("--size must be WIDTHxHEIGHT, 200x150 to 8000x8000, for example 1200x720");
            return velt::runResponse(o);
        }
        if (save->parsed())
            return velt::runPresetSave(configuration(plugin, preset, sets), paths.at(0), programName, force);
        if (load->parsed()) return velt::runPresetLoad(configuration(plugin, "", {}), paths.at(0), json);
        if (convert->parsed())
            return velt::runPresetConvert(configuration(plugin, "", {}), paths.at(0), paths.at(1), force);
        if (generate->parsed())
            return velt::runGenerate(paths.at(0), signal, seconds, genRate, genChannels, format, level, freq, force);
        if (scan->parsed()) {
            std::vector<velt::fs::path> dirs(folders.begin(), folders.end());
            return velt::runScan(dirs, timeout, json, verbose);
        }
    } catch (const velt::Interrupted&) {
        std::fprintf(stderr, "velt: interrupted; no output written\n");
        velt::exitForStopSignal();
    } catch (const std::exception& e) {
        // A stop signal can also surface as an ordinary error from an operation it cut short. Such
        // an error is reported as the interruption, not under its own message.
        if (velt::stopRequested()) {
            std::fprintf(stderr, "velt: interrupted; no output written\n");
            velt::exitForStopSignal();
        }
        std::fprintf(stderr, "velt: error: %s\n", e.what());
        return velt::kExitFailure;
    }
    // Gives a defined status if no branch above has returned.
    return velt::kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    velt::prepareProcess();
    // Answered before the option parser, because __probe is not a declared command and run would
    // reject it as unknown. The result goes straight back, without the stop handlers and without
    // finishStdout.
    if (argc == 3 && std::string(argv[1]) == "__probe") return velt::runProbe(argv[2]);
    velt::installStopHandlers();
    // run has returned before finishStdout starts, so all results are written by then.
    // finishStdout closes that stream, so nothing may print results after this line.
    const int status = finishStdout(run(argc, argv));
    velt::expectExit();
    return status;
}
