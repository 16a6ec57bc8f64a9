// The descriptor channel (effVendorSpecific 'ZEls'): the JSON text parsed and
// checked against the parameter table, its exact bytes where they are fixed,
// the bulk set and get, and the same texts under a decimal-comma locale.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "report.h"

namespace {

using hosttest::open;
using hosttest::report;
using Json = nlohmann::ordered_json;

// Goes in the index argument of effVendorSpecific; the value argument then picks the request, and
// request 1 hands back the descriptor text.
const VstInt32 kSelector = vstFourCC("ZEls");

// One expected entry of the descriptor's params array. The text members are borrowed pointers, so
// whatever they point at has to outlive the row.
struct Row {
    const char *id, *name, *unit, *kind;
    double min, max, def;
    int decimals;
    std::vector<std::string> choices;
};

// The equaliser's parameter table.
std::vector<Row> equaliserTable() {
    // A row's position is its parameter index, which the tests compare too. Output is 0, the L/M
    // side takes 1 to 10, the R/S side 11 to 20, and Link, Mode and Filter follow as 21 to 23,
    // giving 24 rows.
    std::vector<Row> rows = {{"out", "Output", "dB", "float", -12, 12, 0, 1, {}}};
    const char* bandId[] = {"50", "130", "320", "800", "2k", "5k", "12k"};
    const char* bandName[] = {"50", "130", "320", "800", "2k", "5k", "12.5k"};
    for (std::string side : {"lm", "rs"}) {
        const std::string prefix = side == "lm" ? "L/M " : "R/S ";
        // Static, so the strings live on after the function returns; a local vector would leave
        // the returned rows with dangling pointers.
        static std::vector<std::string> keep;  // the rows point into these
        auto keepText = [](std::string s) {
            keep.push_back(std::move(s));
            return keep.back().c_str();
        };
        // Reserved before the first push because growth would move the strings, and a short
        // std::string usually keeps its characters inside the object, so earlier c_str() pointers
        // would dangle. Each side stores 7 * 2 + 3 * 2 = 20 strings, 40 for one call, which fits
        // in 64.
        keep.reserve(64);
        for (int b = 0; b < 7; ++b)
            rows.push_back({keepText(side + bandId[b]), keepText(prefix + bandName[b]), "dB", "int", -8, 8, 0, 0, {}});
        rows.push_back({keepText(side + "in"), keepText(prefix + "In"), "", "bool", 0, 1, 1, 2, {}});
        rows.push_back({keepText(side + "half"), keepText(prefix + "Half"), "", "bool", 0, 1, 0, 2, {}});
        rows.push_back({keepText(side + "gain"), keepText(prefix + "Gain"), "dB", "int", -8, 8, 0, 0, {}});
    }
    rows.push_back({"link", "Link", "", "bool", 0, 1, 1, 2, {}});
    rows.push_back({"mode", "Mode", "", "choice", 0, 1, 0, 2, {"Left/Right", "Mid/Side"}});
    rows.push_back({"filter", "Filter", "", "choice", 0, 3, 0, 2, {"Off", "70 Hz", "15 kHz", "70 + 15k"}});
    return rows;
}

// The size test comes first because the subtraction is unsigned: with a tail longer than the text
// it would wrap to a huge position and compare would throw.
bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Json is the ordered variant, which keeps keys in the order of the text, so comparing this list
// checks the order as well as the presence of the keys.
std::vector<std::string> keys(const Json& object) {
    std::vector<std::string> k;
    for (auto it = object.begin(); it != object.end(); ++it) k.push_back(it.key());
    return k;
}

TEST(Descriptor, EqualiserFieldByField) {
    auto fx = open(EQ_PATH);
    ASSERT_TRUE(fx);
    const std::string text = fx->descriptor();
    ASSERT_FALSE(text.empty());
    const Json d = Json::parse(text);
    EXPECT_EQ(keys(d), (std::vector<std::string>{"sdkTools", "name", "vendor", "uniqueId", "version", "isInstrument",
                                                 "mpe", "numInputs", "numOutputs", "params", "programs"}));
    EXPECT_EQ(d["sdkTools"], 1);
    EXPECT_EQ(d["name"], "Velt Mastering EQ");
    EXPECT_EQ(d["vendor"], "Brevanto");
    EXPECT_EQ(d["uniqueId"], 1450460529u);
    EXPECT_EQ(d["version"], 1000);
    EXPECT_EQ(d["isInstrument"], false);
    EXPECT_EQ(d["mpe"], false);
    EXPECT_EQ(d["numInputs"], 2);
    EXPECT_EQ(d["numOutputs"], 2);
    EXPECT_TRUE(d["programs"].is_array() && d["programs"].empty());

    const std::vector<Row> table = equaliserTable();
    ASSERT_EQ(d["params"].size(), table.size());
    for (size_t i = 0; i < table.size(); ++i) {
        const Json& p = d["params"][i];
        const Row& r = table[i];
        SCOPED_TRACE(r.id);
        EXPECT_EQ(keys(p), (std::vector<std::string>{"index", "id", "name", "unit", "kind", "min", "max", "default",
                                                     "skew", "log", "decimals", "choices"}));
        EXPECT_EQ(p["index"], i);
        EXPECT_EQ(p["id"], r.id);
        EXPECT_EQ(p["name"], r.name);
        EXPECT_EQ(p["unit"], r.unit);
        EXPECT_EQ(p["kind"], r.kind);
        // The text spells these as integers such as -12, and the library compares an integer with
        // a double by value. The spelling itself is pinned in EqualiserExactText.
        EXPECT_EQ(p["min"], r.min);
        EXPECT_EQ(p["max"], r.max);
        EXPECT_EQ(p["default"], r.def);
        EXPECT_EQ(p["skew"], 1);
        EXPECT_EQ(p["log"], false);
        EXPECT_EQ(p["decimals"], r.decimals);
        EXPECT_EQ(p["choices"], Json(r.choices));
    }
}

TEST(Descriptor, EqualiserExactText) {
    auto fx = open(EQ_PATH);
    ASSERT_TRUE(fx);
    const char* ptr = nullptr;
    // The plugin stores the address of its text in ptr and answers the length without the zero;
    // the caller passes no buffer of its own.
    const VstIntPtr length = fx->dispatch(effVendorSpecific, kSelector, 1, &ptr);
    ASSERT_NE(ptr, nullptr);
    ASSERT_GT(length, 0);
    EXPECT_EQ(std::strlen(ptr), static_cast<size_t>(length));  // zero-terminated right after the text
    const std::string text(ptr, static_cast<size_t>(length));

    const std::string first =
        "{\"index\":0,\"id\":\"out\",\"name\":\"Output\",\"unit\":\"dB\",\"kind\":\"float\",\"min\":-12,\"max\":12,"
        "\"default\":0,\"skew\":1,\"log\":false,\"decimals\":1,\"choices\":[]}";
    const std::string start = "{\"sdkTools\":1,\"name\":\"Velt Mastering EQ\",\"vendor\":\"Brevanto\",\"uniqueId\":1450460529,"
                              "\"version\":1000,\"isInstrument\":false,\"mpe\":false,\"numInputs\":2,\"numOutputs\":2,"
                              "\"params\":[";
    EXPECT_EQ(text.substr(0, start.size() + first.size()), start + first);
    EXPECT_NE(text.find("\"id\":\"mode\",\"name\":\"Mode\",\"unit\":\"\",\"kind\":\"choice\",\"min\":0,\"max\":1,"
                        "\"default\":0,\"skew\":1,\"log\":false,\"decimals\":2,\"choices\":[\"Left/Right\",\"Mid/Side\"]}"),
              std::string::npos);
    EXPECT_TRUE(endsWith(text, "\"choices\":[\"Off\",\"70 Hz\",\"15 kHz\",\"70 + 15k\"]}],\"programs\":[]}"));
    // Compact: a JSON library writing the same document compactly gives the same bytes.
    EXPECT_EQ(Json::parse(text).dump(), text);

    const char* again = nullptr;
    EXPECT_EQ(fx->dispatch(effVendorSpecific, kSelector, 1, &again), length);
    EXPECT_EQ(std::string(again, static_cast<size_t>(length)), text);
}

TEST(Descriptor, EscapesNumbersAndPrograms) {
    auto fx = open(PROBE_PATH);
    ASSERT_TRUE(fx);
    const std::string text = fx->descriptor();
    const std::string name = "\"name\":\"Probe \\\"q\\\" \\\\ tab\\u0009del\x7f" "caf\xc3\xa9 long long name\"";
    EXPECT_NE(text.find(name), std::string::npos) << text.substr(0, 120);
    EXPECT_NE(text.find("\"id\":\"esc\\\"\\\\\\u0009\\u0001\\u001f\x7f\xc3\xa9\""), std::string::npos);
    // The bounds are floats: 0.1f printed with nine significant digits is 0.100000001 and 0.9f is
    // 0.899999976. Nine digits are enough to get the same float back, which the 0.1f comparison
    // further down relies on.
    EXPECT_NE(text.find("\"id\":\"tenth\",\"name\":\"Tenth\",\"unit\":\"\",\"kind\":\"float\",\"min\":0.100000001,"
                        "\"max\":0.899999976,\"default\":0.5,"),
              std::string::npos);
    EXPECT_NE(text.find("\"id\":\"logwide\",\"name\":\"Log wide\",\"unit\":\"\",\"kind\":\"float\",\"min\":-1,\"max\":1,"
                        "\"default\":0,\"skew\":1,\"log\":true,"),
              std::string::npos);
    // This id lies above 2147483647, the largest signed 32-bit value, so it shows that the id is
    // written unsigned; printed as signed it would come out as -19088744.
    EXPECT_NE(text.find("\"uniqueId\":4275878552,\"version\":7,\"isInstrument\":false,\"mpe\":true,\"numInputs\":3,"),
              std::string::npos);
    // The second program lists one value although the plugin has more parameters, so a program's
    // value list may be shorter than the table. The long name is uncut here, while
    // effGetProgramName stops at 24 characters.
    EXPECT_NE(text.find(",\"programs\":[{\"name\":\"A program name longer than twenty-four\",\"values\":[6,0,0,0,15,48,0,5]},"
                        "{\"name\":\"Quiet\",\"values\":[-6]}]}"),
              std::string::npos);

    const Json d = Json::parse(text);  // valid JSON, and the escapes read back as the bytes
    EXPECT_EQ(d["name"].get<std::string>(), probe::kName);
    EXPECT_EQ(d["params"][probe::kEscaped]["id"].get<std::string>(), probe::kEscapedId);
    EXPECT_EQ(d["params"][probe::kLongId]["id"].get<std::string>(), std::string(300, 'x'));
    EXPECT_EQ(d["params"][probe::kLong]["decimals"], 40);
    EXPECT_EQ(d["params"][probe::kLong]["unit"], probe::kLongUnit);
    EXPECT_EQ(d["params"][probe::kEmpty]["choices"], Json::array());
    EXPECT_EQ(static_cast<float>(d["params"][probe::kTenth]["min"].get<double>()), 0.1f);
    EXPECT_EQ(d["params"].size(), static_cast<size_t>(probe::kParams));

    auto synth = open(SYNTH_PATH);
    ASSERT_TRUE(synth);
    EXPECT_EQ(Json::parse(synth->descriptor())["isInstrument"], true);

    auto empty = open(EMPTY_PATH);
    ASSERT_TRUE(empty);
    const std::string none = empty->descriptor();
    EXPECT_TRUE(endsWith(none, ",\"numOutputs\":1,\"params\":[],\"programs\":[]}")) << none;
}

TEST(Descriptor, BulkSetAndGet) {
    auto fx = open(EQ_PATH);
    ASSERT_TRUE(fx);
    // The three ones are indices 8, 18 and 21: both In switches and Link.
    const std::vector<float> defaults = {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0};
    EXPECT_EQ(fx->plainValues(), defaults);

    std::vector<float> plain(24, 0.0f);
    plain[0] = 20;   // above the range: clamped
    plain[1] = 2.6f;  // an Int between steps
    plain[8] = 0;
    plain[22] = 1;
    plain[23] = 3;
    std::vector<float> before;
    for (int i = 0; i < 24; ++i) before.push_back(fx->getParameter(i));
    // A wrong count refuses the whole set: one value too few or too many answers 0, and the loop
    // below finds all 24 cells as they were.
    EXPECT_EQ(fx->setPlainValues(std::vector<float>(plain.begin(), plain.end() - 1)), 0);  // 23 values
    plain.push_back(0);
    EXPECT_EQ(fx->setPlainValues(plain), 0);  // 25 values
    plain.pop_back();
    for (int i = 0; i < 24; ++i) EXPECT_EQ(fx->getParameter(i), before[static_cast<size_t>(i)]) << i;

    EXPECT_EQ(fx->setPlainValues(plain), 24);
    EXPECT_EQ(fx->getParameter(0), 1.0f);
    // The cell keeps the unrounded position, (2.6 + 8) / 16 = 0.6625; rounding happens on reading,
    // so plainValues gives 3 for it.
    EXPECT_FLOAT_EQ(fx->getParameter(1), 10.6f / 16.0f);
    EXPECT_EQ(fx->getParameter(8), 0.0f);
    EXPECT_EQ(fx->getParameter(22), 1.0f);
    EXPECT_EQ(fx->getParameter(23), 1.0f);
    const std::vector<float> back = fx->plainValues();
    ASSERT_EQ(back.size(), 24u);
    EXPECT_EQ(back[0], 12.0f);
    EXPECT_EQ(back[1], 3.0f);
    EXPECT_EQ(back[23], 3.0f);

    for (VstIntPtr request : {1, 2, 3}) EXPECT_EQ(fx->dispatch(effVendorSpecific, kSelector, request, nullptr), 0);
    // A real buffer, so the 0 answers below come from the unknown request numbers and not from a
    // null pointer.
    float room[32] = {};
    for (VstIntPtr request : {0, 4, -1}) EXPECT_EQ(fx->dispatch(effVendorSpecific, kSelector, request, room), 0);
}

TEST(Descriptor, BulkSetRequestsAReset) {
    auto fx = open(PROBE_PATH);
    ASSERT_TRUE(fx);
    const std::vector<float> r0 = report(*fx);
    std::vector<float> plain = fx->plainValues();
    ASSERT_EQ(plain.size(), static_cast<size_t>(probe::kParams));
    plain[probe::kLongId] = 20;  // the last one: reported clamped to its maximum
    EXPECT_EQ(fx->setPlainValues(plain), probe::kParams);
    const std::vector<float> r1 = report(*fx);
    EXPECT_EQ(r1[probe::kResets], r0[probe::kResets] + 1);
    // Every parameter counts as a change, including those set to the value they already had, while
    // the whole set costs a single reset.
    EXPECT_EQ(r1[probe::kChanges], r0[probe::kChanges] + static_cast<float>(probe::kParams));
    EXPECT_EQ(r1[probe::kChangeIndex], probe::kLongId);
    EXPECT_EQ(r1[probe::kChangePlain], 1.0f);
    plain.pop_back();
    EXPECT_EQ(fx->setPlainValues(plain), 0);
    EXPECT_EQ(report(*fx)[probe::kResets], r1[probe::kResets]);

    auto empty = open(EMPTY_PATH);
    ASSERT_TRUE(empty);
    const float resets = report(*empty)[1];
    EXPECT_EQ(empty->setPlainValues({}), 0);  // count 0 matches: answered 0, reset still requested
    // The answer 0 is also what a refused set gives, so the reset count is what tells the two
    // apart.
    EXPECT_EQ(report(*empty)[1], resets + 1);
    EXPECT_TRUE(empty->plainValues().empty());
}

// Switches LC_NUMERIC for the scope of a test and back.
class NumericLocale {
  public:
    // setlocale with a null name just queries. Its result is copied into a string because a later
    // setlocale call may overwrite the buffer it points to.
    explicit NumericLocale(const char* name) : saved_(std::setlocale(LC_NUMERIC, nullptr)) {
        ok_ = std::setlocale(LC_NUMERIC, name) != nullptr;
    }
    // The locale is process-wide, so it is put back even when a fatal assertion leaves the scope
    // early; otherwise later tests would run with a decimal comma.
    ~NumericLocale() { std::setlocale(LC_NUMERIC, saved_.c_str()); }
    bool ok() const { return ok_; }

  private:
    std::string saved_;
    bool ok_ = false;
};

struct Texts {
    std::string descriptor;
    std::vector<std::string> displays;
};

Texts texts(vsthost::Instance& fx) {
    Texts t{fx.descriptor(), {}};
    for (int i = 0; i < fx.numParams(); ++i) t.displays.push_back(fx.paramDisplay(i));
    return t;
}

TEST(Descriptor, DecimalCommaLocaleChangesNoText) {
    auto eq = open(EQ_PATH);
    auto probe = open(PROBE_PATH);
    ASSERT_TRUE(eq && probe);
    eq->setParameter(0, 0.6f);  // a fractional output level: +2.4 dB
    probe->setParameter(probe::kTenth, 0.3f);
    const Texts eqC = texts(*eq), probeC = texts(*probe);
    {
        NumericLocale german("de_DE.UTF-8");
        ASSERT_TRUE(german.ok()) << "locale de_DE.UTF-8 missing; scripts/setup.sh generates it";
        char check[16];
        std::snprintf(check, sizeof check, "%.1f", 0.5);
        ASSERT_STREQ(check, "0,5");  // the locale really is in force

        const Texts eqDe = texts(*eq), probeDe = texts(*probe);
        EXPECT_EQ(eqDe.descriptor, eqC.descriptor);
        EXPECT_EQ(eqDe.displays, eqC.displays);
        EXPECT_EQ(probeDe.descriptor, probeC.descriptor);
        EXPECT_EQ(probeDe.displays, probeC.displays);
        EXPECT_NE(probeDe.descriptor.find("0.100000001"), std::string::npos);
        EXPECT_EQ(eqDe.displays[0], "+2.4");

        // Text entry reads '.' in every locale, and the locale's ',' as well.
        for (const char* entry : {"-3.5 dB", "-3,5 dB"}) {
            // Starts each entry from 0 dB, so the second one cannot pass on the value the first
            // left behind.
            eq->setParameter(0, 0.5f);
            EXPECT_TRUE(eq->setParameterText(0, entry)) << entry;
            EXPECT_FLOAT_EQ(eq->getParameter(0), 8.5f / 24.0f) << entry;
        }
    }
    // Back in the C locale a comma ends the number, as strtod would have it.
    eq->setParameter(0, 0.5f);
    EXPECT_TRUE(eq->setParameterText(0, "-3,5 dB"));
    // Parsing stops at the comma and keeps -3, which lies at (-3 + 12) / 24 = 9 / 24; the rest of
    // the text is ignored.
    EXPECT_FLOAT_EQ(eq->getParameter(0), 9.0f / 24.0f);
}

}  // namespace
