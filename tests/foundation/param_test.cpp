/*
 * Checks how one parameter converts between the 0 to 1 range and plain values, and how a plain
 * value turns into text. Small factories build parameters of each kind, and tables of cases run
 * them through toPlain, toNormalised and display. The two conversions are deliberately not mirror
 * images for stepped kinds: toPlain rounds to a step, while toNormalised keeps fractions.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "zel/param.h"

namespace {

zel::Param makeFloat(float lo, float hi, float skew = 1, bool log = false, int decimals = 2) {
    zel::Param p;
    p.min = lo;
    p.max = hi;
    p.skew = skew;
    p.log = log;
    p.decimals = decimals;
    return p;
}

zel::Param makeInt(float lo, float hi) {
    zel::Param p = makeFloat(lo, hi);
    p.kind = zel::Param::Int;
    return p;
}

zel::Param makeBool() {
    zel::Param p;
    p.kind = zel::Param::Bool;
    return p;
}

// With n = 0 the list is empty, which the cases use to check a choice that has nothing to choose
// from.
zel::Param makeChoice(int n) {
    std::vector<std::string> texts;
    for (int i = 0; i < n; ++i) texts.push_back("c" + std::to_string(i));
    return zel::choiceParam("c", "C", texts, 0);
}

// Serves both directions: ToPlain feeds in normalised and expects plain, ToNormalised does the
// reverse. The field order stays the same in both tables.
struct PlainCase {
    const char* what;
    zel::Param param;
    float normalised;
    float plain;
};

// Stepped kinds scale first and round afterwards, with halves going away from zero. For -8 to 8,
// 0.55 gives -8 + 0.55 * 16 = 0.8, hence 1; the falling range 10 to 0 gives 7.5 at 0.25, hence 8.
// Four choices span 0 to 3, so 0.5 lands on 1.5 and picks 2.
TEST(Param, ToPlain) {
    const PlainCase cases[] = {
        {"float clamps below", makeFloat(-12, 12), -0.5f, -12},
        {"float clamps above", makeFloat(-12, 12), 2.0f, 12},
        {"NaN reads as 0", makeFloat(-12, 12), NAN, -12},
        {"int centre", makeInt(-8, 8), 0.5f, 0},
        {"int 0.8 rounds up", makeInt(-8, 8), 0.55f, 1},
        {"int half away from zero", makeInt(0, 1), 0.5f, 1},
        {"int negative half away from zero", makeInt(0, -1), 0.5f, -1},
        {"falling int", makeInt(10, 0), 0.25f, 8},
        {"bool at threshold", makeBool(), 0.5f, 1},
        {"bool below threshold", makeBool(), 0.4999f, 0},
        {"choice of 2 below half", makeChoice(2), 0.49f, 0},
        {"choice of 2 at half", makeChoice(2), 0.5f, 1},
        {"choice of 4 takes 1.5 up", makeChoice(4), 0.5f, 2},
        {"choice of 1", makeChoice(1), 0.9f, 0},
        {"choice of 0", makeChoice(0), 0.9f, 0},
        {"min equals max", makeFloat(3, 3), 0.7f, 3},
        {"skew 0.5", makeFloat(0, 1, 0.5f), 0.5f, 0.25f},
        {"log without positive bounds is linear", makeFloat(0, 100, 1, true), 0.5f, 50},
    };
    for (const auto& c : cases) EXPECT_FLOAT_EQ(c.param.toPlain(c.normalised), c.plain) << c.what;
    // The middle of a logarithmic range is the geometric mean of its bounds, here about 632.46,
    // and not the arithmetic 10010.
    EXPECT_NEAR(makeFloat(20, 20000, 1, true).toPlain(0.5f), 20 * std::sqrt(1000.0), 0.01);
}

// Input is clamped to the range before scaling, also when the range falls: 20 in 10 to 0 counts as
// 10 and gives 0. An Int keeps its fraction, so 0.5 in -8 to 8 gives 8.5 / 16 = 0.53125. Equal
// bounds give 0 where a plain division would be 0 / 0.
TEST(Param, ToNormalised) {
    const PlainCase cases[] = {
        {"int centre", makeInt(-8, 8), 0.5f, 0},
        {"int clamps above the range", makeInt(-8, 8), 1, 9},
        {"int keeps fractions", makeInt(-8, 8), 0.53125f, 0.5f},
        {"bool at threshold", makeBool(), 1, 0.5f},
        {"bool below", makeBool(), 0, 0.49f},
        {"choice of 2", makeChoice(2), 1, 1},
        {"choice of 4 in proportion", makeChoice(4), 2.0f / 3.0f, 2},
        {"choice of 4 fractional", makeChoice(4), 0.5f, 1.5f},
        {"choice of 1", makeChoice(1), 0, 0},
        {"min equals max", makeFloat(3, 3), 0, 3},
        {"falling range top", makeFloat(10, 0), 0, 10},
        {"falling range bottom", makeFloat(10, 0), 1, 0},
        {"falling range clamps first", makeFloat(10, 0), 0, 20},
        {"skew 0.5", makeFloat(0, 1, 0.5f), 0.5f, 0.25f},
        {"NaN gives 0", makeFloat(-1, 1), 0, NAN},
    };
    for (const auto& c : cases) EXPECT_FLOAT_EQ(c.param.toNormalised(c.plain), c.normalised) << c.what;
}

TEST(Param, MappingsAreInverse) {
    const zel::Param params[] = {makeFloat(20, 20000, 1, true), makeFloat(0, 1, 0.3f), makeFloat(-12, 12),
                                 makeFloat(5, -5, 2.0f)};
    for (const auto& p : params)
        for (float t = 0; t <= 1.0f; t += 0.125f) EXPECT_NEAR(p.toNormalised(p.toPlain(t)), t, 1e-5f);
}

// Float and Int texts are not clamped to the range, so 100 in -8 to 8 still reads "100", whereas a
// choice index is held within its list. A value that rounds to zero loses its minus sign. Negative
// decimals act like a negative printf precision, which means six places.
TEST(Param, Display) {
    struct Case {
        zel::Param param;
        float plain;
        const char* text;
    } const cases[] = {
        {makeFloat(-1, 1, 1, false, 1), -0.04f, "0.0"},
        {makeFloat(-1, 1, 1, false, 1), -0.06f, "-0.1"},
        {makeFloat(-1, 1, 1, false, 1), 3, "3.0"},
        {makeFloat(-1, 1, 1, false, 0), -0.4f, "0"},
        {makeFloat(-1, 1, 1, false, 2), -0.01f, "-0.01"},
        {makeFloat(-1, 1, 1, false, 2), -0.0f, "0.00"},
        {makeFloat(-1, 1, 1, false, 2), 0.125f, "0.12"},  // exact tie: to even, as printf
        {makeFloat(-1, 1, 1, false, -1), 1.5f, "1.500000"},
        {makeInt(-8, 8), 3.5f, "4"},
        {makeInt(-8, 8), -3.5f, "-4"},
        {makeInt(-8, 8), 100, "100"},
        {makeBool(), 0.5f, "On"},
        {makeBool(), 0.49f, "Off"},
        {makeChoice(4), 7, "c3"},
        {makeChoice(4), -1, "c0"},
        {makeChoice(1), 5, "c0"},
        {makeChoice(0), 0, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.param.display(c.plain), c.text) << c.plain;
}

TEST(Param, DisplayIsCutTo63Characters) {
    // The float nearest to 1e20 has 21 digits before the point. With the point and 80 decimals the
    // full text would be 102 characters long.
    const std::string t = makeFloat(0, 1, 1, false, 80).display(1e20f);
    EXPECT_EQ(t.size(), 63u);
    EXPECT_EQ(t.substr(0, 22), "100000002004087734272.");
}

TEST(Param, ChoiceParam) {
    const zel::Param empty = zel::choiceParam("e", "E", {}, 0);
    EXPECT_EQ(empty.max, 0);
    const zel::Param p = zel::choiceParam("mode", "Mode", {"A", "B"}, 5);
    EXPECT_EQ(p.kind, zel::Param::Choice);
    EXPECT_EQ(p.id, "mode");
    EXPECT_EQ(p.name, "Mode");
    EXPECT_EQ(p.unit, "");
    EXPECT_EQ(p.min, 0);
    EXPECT_EQ(p.max, 1);
    // An out-of-range default is stored as given; the clamp comes only with the conversion, where
    // 5 against a maximum of 1 gives 1.
    EXPECT_EQ(p.defaultValue, 5);
    EXPECT_EQ(p.toNormalised(p.defaultValue), 1);
    EXPECT_EQ(p.skew, 1);
    EXPECT_FALSE(p.log);
    EXPECT_EQ(p.decimals, 2);
    EXPECT_TRUE(p.automatable);
}

}  // namespace
