/*
 * Pins down the public face of the equaliser: its identity, its parameter list and the text shown
 * for a value. A hand-built table of expected rows is compared with the live plug-in by position,
 * so the order of parameters is checked as strictly as their contents. The text cases go through
 * one helper that runs twice, first in the current locale and then in one with a decimal comma.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "../../src/VeltMasteringEQ.cpp"

namespace {

using Kind = zel::Param::Kind;

struct Row {
    const char* id;
    const char* name;
    Kind kind;
    const char* unit;
    float min, max, def;
    int decimals;
    float normalised;
};

// Builds the rows in index order: out is 0, the lm side 1 to 10, the rs side 11 to 20, then link
// 21, mode 22 and filter 23. The literal indices in the tests below rely on this layout.
std::vector<Row> expectedTable() {
    std::vector<Row> rows{{"out", "Output", zel::Param::Float, "dB", -12, 12, 0, 1, 0.5f}};
    const char* ids[] = {"50", "130", "320", "800", "2k", "5k", "12k"};
    const char* names[] = {"50", "130", "320", "800", "2k", "5k", "12.5k"};
    static std::vector<std::string> strings;  // keeps the composed texts alive
    // Row holds bare pointers into these strings, and a short string keeps its characters inside
    // the object, so a reallocation would leave the pointers dangling. One call adds 40 strings,
    // which fit without moving.
    strings.reserve(100);
    for (const char* side : {"lm", "rs"}) {
        const std::string prefix = std::string(side) == "lm" ? "L/M " : "R/S ";
        auto keep = [](std::string s) { return strings.emplace_back(std::move(s)).c_str(); };
        for (int b = 0; b < 7; ++b)
            rows.push_back({keep(side + std::string(ids[b])), keep(prefix + names[b]), zel::Param::Int, "dB", -8, 8, 0,
                            0, 0.5f});
        rows.push_back({keep(side + std::string("in")), keep(prefix + "In"), zel::Param::Bool, "", 0, 1, 1, 2, 1});
        rows.push_back({keep(side + std::string("half")), keep(prefix + "Half"), zel::Param::Bool, "", 0, 1, 0, 2, 0});
        rows.push_back({keep(side + std::string("gain")), keep(prefix + "Gain"), zel::Param::Int, "dB", -8, 8, 0, 0, 0.5f});
    }
    rows.push_back({"link", "Link", zel::Param::Bool, "", 0, 1, 1, 2, 1});
    rows.push_back({"mode", "Mode", zel::Param::Choice, "", 0, 1, 0, 2, 0});
    rows.push_back({"filter", "Filter", zel::Param::Choice, "", 0, 3, 0, 2, 0});
    return rows;
}

TEST(EqParameters, Identity) {
    testing::internal::CaptureStderr();
    VeltMasteringEQ eq;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_STREQ(eq.name, "Velt Mastering EQ");
    EXPECT_STREQ(eq.vendor, "Brevanto");
    EXPECT_EQ(eq.uniqueId, 0x56744571);
    EXPECT_EQ(eq.version, 1000);
    EXPECT_FALSE(eq.isInstrument);
    EXPECT_EQ(eq.numInputs, 2);
    EXPECT_EQ(eq.numOutputs, 2);
    EXPECT_FALSE(eq.wantsMidi);
    EXPECT_FALSE(eq.sendsMidi);
    EXPECT_EQ(eq.latency, 0);
    EXPECT_EQ(eq.tailSize, 1);
    EXPECT_TRUE(eq.programs.empty());
    EXPECT_TRUE(eq.lockFlags.empty());
    for (int role : eq.mpeParams) EXPECT_EQ(role, -1);
}

TEST(EqParameters, Table) {
    VeltMasteringEQ eq;
    const std::vector<Row> rows = expectedTable();
    ASSERT_EQ(eq.paramCount(), 24);
    ASSERT_EQ(rows.size(), 24u);
    for (size_t i = 0; i < rows.size(); ++i) {
        const zel::Param& p = eq.params[i];
        const Row& r = rows[i];
        SCOPED_TRACE(r.id);
        EXPECT_EQ(p.id, r.id);
        EXPECT_EQ(p.name, r.name);
        EXPECT_EQ(p.kind, r.kind);
        EXPECT_EQ(p.unit, r.unit);
        EXPECT_EQ(p.min, r.min);
        EXPECT_EQ(p.max, r.max);
        EXPECT_EQ(p.defaultValue, r.def);
        EXPECT_EQ(p.decimals, r.decimals);
        EXPECT_EQ(p.skew, 1.0f);
        EXPECT_FALSE(p.log);
        EXPECT_TRUE(p.automatable);
        // The cells hold normalised values, not plain ones: a default of 0 in -12 to 12 is stored
        // as 12 / 24 = 0.5.
        EXPECT_EQ(eq.values[i]->load(), r.normalised);
    }
    EXPECT_EQ(eq.params[22].choices, (std::vector<std::string>{"Left/Right", "Mid/Side"}));
    EXPECT_EQ(eq.params[23].choices, (std::vector<std::string>{"Off", "70 Hz", "15 kHz", "70 + 15k"}));
}

// Each plain value passes through the normalised cell and back before it is formatted, so rounding
// on that way is covered too. Unlike Param::display, the output level keeps its minus sign when it
// rounds to zero: -0.04 reads "-0.0".
void expectValueTexts() {
    VeltMasteringEQ eq;
    struct Case {
        int index;
        float plain;
        const char* text;
    } const cases[] = {
        {0, 0, "+0.0"},        {0, -12, "-12.0"},    {0, 3.14159f, "+3.1"}, {0, -0.04f, "-0.0"},
        {0, 12, "+12.0"},      {3, 3, "Peak 3"},     {1, -2, "Dip 2"},      {7, 0, "0"},
        {17, 8, "Peak 8"},     {11, -8, "Dip 8"},    {10, 0, "+0"},         {10, 5, "+5"},
        {20, -8, "-8"},        {9, 1, "On"},         {9, 0, "Off"},         {18, 1, "On"},
        {21, 0, "Off"},        {22, 0, "Left/Right"}, {22, 1, "Mid/Side"},  {23, 3, "70 + 15k"},
        {23, 1, "70 Hz"},
    };
    for (const auto& c : cases) {
        eq.set(c.index, c.plain);
        EXPECT_EQ(eq.displayText(c.index), c.text) << "index " << c.index << " plain " << c.plain;
    }
    std::string text = "kept";
    // Index 24 is one past the end and 8 is a switch, whose text comes from the parameter itself.
    // A refusal must leave the caller's text untouched.
    EXPECT_FALSE(eq.formatValue(24, 1, text));
    EXPECT_FALSE(eq.formatValue(-1, 1, text));
    EXPECT_FALSE(eq.formatValue(8, 1, text));
    EXPECT_EQ(text, "kept");
}

TEST(EqParameters, ValueTexts) { expectValueTexts(); }

TEST(EqParameters, ValueTextsIgnoreTheLocale) {
    // Copied at once, because a later setlocale call may overwrite the returned text.
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr)
        << "the de_DE.UTF-8 locale is missing; the test set-up generates it";
    expectValueTexts();
    // The locale belongs to the whole process, so it is put back for the tests that follow.
    std::setlocale(LC_NUMERIC, before.c_str());
}

}  // namespace
