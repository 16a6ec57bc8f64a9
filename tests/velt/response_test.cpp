// velt response: the measured curves against independent math (the tilt's
// analog prototype and the band prototype), and the picture through a PNG decoder.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "support.h"
#include "../support/response.h"

namespace {

using vt::TempDir;
namespace fs = std::filesystem;

// The fixed tilt: the bilinear image, prewarped at 198 Hz, of g (1 + c s/w) / (1 + s/w)
// with g = +0.056 dB and c = +0.17 dB.
double tiltDb(double freq, double rate) {
    const double K = std::tan(198 * M_PI / rate), c = std::pow(10, 0.17 / 20), g = std::pow(10, 0.056 / 20);
    const testsupport::Section tilt{g * (K + c) / (K + 1), g * (K - c) / (K + 1), 0, (K - 1) / (K + 1), 0};
    return testsupport::magnitudeDb(tilt, freq, rate);
}

vt::Table measure(TempDir& dir, double rate, const std::vector<std::string>& sets) {
    std::vector<std::string> a = {"response", "--plugin", vt::pluginPath(), "--rate", std::to_string(int(rate)),
                                  "--csv", dir / "r.csv", "--force"};
    for (const std::string& s : sets) {
        a.push_back("--set");
        a.push_back(s);
    }
    const vt::Result r = vt::velt(a);
    if (r.exitCode != 0) throw std::runtime_error("velt response failed: " + r.err);
    return vt::readCsv(dir / "r.csv");
}

TEST(VeltResponse, DefaultSettingsShowTheTilt) {
    TempDir dir;
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        const vt::Table t = measure(dir, rate, {});
        EXPECT_EQ(t.rows.front()[0], 10.0);
        EXPECT_DOUBLE_EQ(t.rows.back()[0], rate / 2);
        for (const char* col : {"left_db", "right_db"})
            for (double f : {100.0, 10000.0})
                EXPECT_NEAR(t.at(col, f), tiltDb(f, rate), 0.01) << col << " at " << f << " Hz, rate " << rate;
        EXPECT_THROW(t.column("mid_db"), std::runtime_error) << "no mid/side curves without channel interaction";
    }
}

TEST(VeltResponse, BandAtPlusFourHasItsGainAtItsCentre) {
    TempDir dir;
    const double gain = testsupport::bandGainDb(4);  // 4.008 dB
    // 96 kHz designs at run time (exact gain at the centre); 44.1 kHz uses the
    // table, whose records lie within 0.06 dB of the prototype.
    struct Case {
        double rate, tolerance;
    };
    for (Case c : {Case{96000, 0.01}, Case{44100, 0.07}}) {
        const vt::Table t = measure(dir, c.rate, {"lm800=4"});
        for (const char* col : {"left_db", "right_db"})
            EXPECT_NEAR(t.at(col, 852.8), gain + tiltDb(852.8, c.rate), c.tolerance) << col << ", rate " << c.rate;
        // Away from the band only the tilt remains.
        EXPECT_NEAR(t.at("left_db", 20.0), tiltDb(20.0, c.rate), 0.05);
    }
    // Unlinked R/S band in Left/Right mode: only the right channel has it.
    const vt::Table t = measure(dir, 96000, {"link=Off", "rs2k=4"});
    EXPECT_NEAR(t.at("right_db", 2095.7), gain + tiltDb(2095.7, 96000), 0.01);
    EXPECT_NEAR(t.at("left_db", 2095.7), tiltDb(2095.7, 96000), 0.01);
}

TEST(VeltResponse, MidSideSettingShowsMidAndSideCurves) {
    TempDir dir;
    const vt::Table t = measure(dir, 96000, {"mode=Mid/Side", "link=Off", "lm130=4", "rs12k=4"});
    const double gain = testsupport::bandGainDb(4);
    EXPECT_NEAR(t.at("mid_db", 130.39), gain + tiltDb(130.39, 96000), 0.01);
    EXPECT_NEAR(t.at("side_db", 130.39), tiltDb(130.39, 96000), 0.01);
    EXPECT_NEAR(t.at("side_db", 13225.0), gain + tiltDb(13225.0, 96000), 0.01);
    EXPECT_NEAR(t.at("mid_db", 13225.0), tiltDb(13225.0, 96000), 0.01);
}

TEST(VeltResponse, PictureIsADecodablePngWithTheCurves) {
    TempDir dir;
    const vt::Result r = vt::velt({"response", "--plugin", vt::pluginPath(), "--set", "mode=Mid/Side", "--set",
                                   "link=Off", "--set", "lm130=3", "--set", "rs12k=4", "--set", "filter=70 + 15k",
                                   "--png", dir / "eq.png", "--size", "900x600"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("picture: " + (dir / "eq.png").string()), std::string::npos) << r.out;
    const vt::Picture p = vt::decodePng(dir / "eq.png");
    EXPECT_EQ(p.width, 900u);
    EXPECT_EQ(p.height, 600u);
    // The left curve's blue and the side curve's purple are drawn, on text and gridlines.
    EXPECT_GT(p.countColour(0x1f, 0x5f, 0xbf, 24), 300u);
    EXPECT_GT(p.countColour(0x9a, 0x4f, 0xc0, 24), 100u);
    EXPECT_GT(p.distinctColours(), 20u);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"eq.png"});
    EXPECT_THROW(vt::decodePng(fs::path(VELT_TEST_SOURCE) / "CMakeLists.txt"), std::runtime_error);
}

// The user's gnuplot start-up file (a logarithmic dB axis, a decimal comma)
// changes nothing in the picture.
TEST(VeltResponse, PictureIgnoresTheUsersGnuplotSettings) {
    TempDir dir;
    fs::create_directory(dir / "home");
    std::ofstream(dir / "home" / ".gnuplot") << "set logscale y\nset decimalsign locale 'de_DE.UTF-8'\n";
    const std::vector<std::string> args = {"response", "--plugin", vt::pluginPath(), "--set", "lm800=-4", "--size",
                                           "600x400", "--png"};
    auto draw = [&](const std::string& name, const vt::Texts& env) {
        std::vector<std::string> a = args;
        a.push_back(dir / name);
        const vt::Result r = vt::velt(a, env);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        return vt::readBytes(dir / name);
    };
    const std::vector<uint8_t> plain = draw("plain.png", {{"HOME", (dir / "home.none").string()}});
    const std::vector<uint8_t> configured = draw("configured.png", {{"HOME", (dir / "home").string()}});
    EXPECT_FALSE(plain.empty());
    EXPECT_TRUE(plain == configured);
}

// With Link On the R/S side follows L/M: R/S values that differ are named.
TEST(VeltResponse, RsSettingsWithoutEffectUnderLinkAreNamed) {
    TempDir dir;
    const vt::Result linked = vt::velt({"response", "--plugin", vt::pluginPath(), "--set", "rs12k=6", "--set",
                                        "rsgain=2", "--csv", dir / "a.csv"});
    ASSERT_EQ(linked.exitCode, 0) << linked.err;
    EXPECT_NE(linked.err.find("Link is On, so the R/S side follows L/M: rs12k, rsgain have no effect"),
              std::string::npos)
        << linked.err;
    // A flat side asked for in Mid/Side, which Link On overrides.
    const vt::Result flat = vt::velt({"response", "--plugin", vt::pluginPath(), "--set", "mode=Mid/Side", "--set",
                                      "lm12k=4", "--set", "rs12k=0", "--csv", dir / "c.csv"});
    ASSERT_EQ(flat.exitCode, 0) << flat.err;
    EXPECT_NE(flat.err.find("follows L/M: rs12k has no effect"), std::string::npos) << flat.err;
    for (const std::vector<std::string>& sets :
         {std::vector<std::string>{"--set", "rs12k=6", "--set", "link=Off"},
          std::vector<std::string>{"--set", "rs12k=6", "--set", "lm12k=6"},
          std::vector<std::string>{"--set", "lm12k=6", "--set", "lmin=Off"}}) {
        std::vector<std::string> a = {"response", "--plugin", vt::pluginPath(), "--csv", dir / "b.csv", "--force"};
        a.insert(a.end(), sets.begin(), sets.end());
        const vt::Result r = vt::velt(a);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
    }
}

TEST(VeltResponse, PictureNamesStandAsGivenAndAFailedPictureTakesTheTableWithIt) {
    TempDir dir;
    // Quotes and backquotes are part of the name, not gnuplot syntax.
    const fs::path odd = dir / "take `touch INJECTED` 'one' ''two'' \"three\".png";
    vt::Result r = vt::velt({"response", "--plugin", vt::pluginPath(), "--png", odd});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_GT(vt::decodePng(odd).width, 0u);
    EXPECT_FALSE(fs::exists("INJECTED"));
    EXPECT_EQ(dir.names(), std::vector<std::string>{odd.filename().string()});
    fs::remove(odd);

    // Curves above the usual range are drawn, not left out of the picture.
    r = vt::velt({"response", "--plugin", vt::pluginPath(), "--set", "out=12", "--set", "lmgain=8", "--set",
                  "lm800=8", "--set", "lm2k=8", "--png", dir / "loud.png"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_GT(vt::decodePng(dir / "loud.png").countColour(0x1f, 0x5f, 0xbf, 24), 300u);
    fs::remove(dir / "loud.png");
    // And below it: a gain of 0.002 is -54 dB.
    r = vt::velt({"response", "--plugin", PLAIN_PLUGIN, "--set", "Gain=0.001", "--png", dir / "quiet.png"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_GT(vt::decodePng(dir / "quiet.png").countColour(0x1f, 0x5f, 0xbf, 24), 300u);
    fs::remove(dir / "quiet.png");

    // The table fits under the file size limit, the picture does not: neither
    // is left, and the limit is named.
    r = vt::velt({"response", "--plugin", vt::pluginPath(), "--png", dir / "big.png", "--size", "1600x1000", "--csv",
                  dir / "t.csv"},
                 {}, 20000);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("cannot write '" + (dir / "big.png").string() + "': File too large"), std::string::npos)
        << r.err;
    EXPECT_TRUE(dir.names().empty());

    // Without inputs there is nothing to measure.
    r = vt::velt({"response", "--plugin", NO_INPUTS_PLUGIN, "--csv", dir / "none.csv"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Plain Gain has no audio inputs"), std::string::npos) << r.err;
    EXPECT_TRUE(dir.names().empty());
}

TEST(VeltResponse, OtherPlugInsShowEveryOutputTheirSettingsAndNoNonFiniteCurve) {
    TempDir dir;
    // One input feeding two outputs: both curves, the right at half the gain.
    vt::Result r = vt::velt({"response", "--plugin", ONE_INPUT_PLUGIN, "--csv", dir / "one.csv"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const vt::Table one = vt::readCsv(dir / "one.csv");
    EXPECT_NEAR(one.at("left_db", 1000.0), 0.0, 1e-6);
    EXPECT_NEAR(one.at("right_db", 1000.0), 20 * std::log10(0.5), 1e-6);

    // Without a descriptor, the settings named are those away from the values at opening.
    ASSERT_EQ(vt::velt({"preset", "save", dir / "g.fxp", "--plugin", PLAIN_PLUGIN, "--set", "Gain=0.75"}).exitCode, 0);
    r = vt::velt({"response", "--plugin", PLAIN_PLUGIN, "--preset", dir / "g.fxp", "--csv", dir / "g.csv"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Plain Gain: Gain 1.50 x at 48000 Hz"), std::string::npos) << r.out;
    EXPECT_NEAR(vt::readCsv(dir / "g.csv").at("left_db", 1000.0), 20 * std::log10(1.5), 1e-5);

    // A NaN output is an error, not silence.
    r = vt::velt({"response", "--plugin", NAN_OUT_PLUGIN, "--csv", dir / "nan.csv"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("gave output samples that are not finite numbers"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "nan.csv"));
}

}  // namespace
