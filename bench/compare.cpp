// Host-level speed comparison, in one run: our built plug-in and the
// "Para Equalizer x16 Stereo" of the Debian package lsp-plugins-vst, both
// loaded through vsthost, fed the same stereo noise at 48 kHz in 512-frame
// blocks, and a plain reference kernel of ours (the same 26 double sections per
// stereo frame, two channels packed in one vector register). Only the
// processReplacing calls (or the kernel call) are timed; each round times every
// contender once, right after a few untimed blocks of its own, and the median
// over the rounds is reported per stereo frame.
//
// The untimed blocks matter on processors that power down their wide vector
// units while no code uses them: code with 256- or 512-bit vectors then runs at
// a fraction of its speed for tens of microseconds, which otherwise lands on
// whichever contender follows one that uses none. --pause MS times that case on
// purpose, as a host meets it: the thread sleeps MS milliseconds (an audio
// thread between callbacks) before every timed block, and no block is untimed.
//
//   compare [--ours PATH] [--peer PATH] [--rounds N] [--blocks N] [--pause MS]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "vsthost.h"

// The design helpers and the state layout of the equaliser, for the reference
// kernel's coefficients.
#include "../src/VeltMasteringEQ.cpp"
#include "full_setting.h"

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr int kWarmBlocks = 32;  // untimed, before each timed run (about 0.2 ms for ours)

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// ------------------------------------------------------------------ reference
// 13 section pairs: lane 0 the left (or L/M) section, lane 1 the right.
typedef double D2 __attribute__((vector_size(16)));

struct PairSections {
    D2 b0[13], b1[13], b2[13], a1[13], a2[13], s1[13], s2[13];
};

// Per frame: both channels through all 13 pairs in order, plainly.
#define REFERENCE_BODY                                                        \
    for (int i = 0; i < n; ++i) {                                             \
        D2 x = {static_cast<double>(inL[i]), static_cast<double>(inR[i])};    \
        for (int k = 0; k < 13; ++k) {                                        \
            const D2 y = p.b0[k] * x + p.s1[k];                               \
            p.s1[k] = p.b1[k] * x - p.a1[k] * y + p.s2[k];                    \
            p.s2[k] = p.b2[k] * x - p.a2[k] * y;                              \
            x = y;                                                            \
        }                                                                     \
        outL[i] = static_cast<float>(x[0]);                                   \
        outR[i] = static_cast<float>(x[1]);                                   \
    }

void referenceBase(PairSections& p, const float* inL, const float* inR, float* outL, float* outR, int n) {
    REFERENCE_BODY
}
#if defined(__x86_64__)
__attribute__((target("avx2"))) void referenceAvx2(PairSections& p, const float* inL, const float* inR, float* outL,
                                                    float* outR, int n) {
    REFERENCE_BODY
}
__attribute__((target("avx512f"))) void referenceAvx512(PairSections& p, const float* inL, const float* inR,
                                                         float* outL, float* outR, int n) {
    REFERENCE_BODY
}
#endif

// The full setting's sections as the equaliser designs them at 48 kHz.
PairSections fullSections() {
    VeltMasteringEQ eq;
    applyFullSetting([&](int index, float plain) { eq.set(index, plain); });
    eq.prepare(kRate, kBlock);
    PairSections p{};
    auto put = [&](int k, const Coef& l, const Coef& r) {
        p.b0[k] = D2{l.b0, r.b0};
        p.b1[k] = D2{l.b1, r.b1};
        p.b2[k] = D2{l.b2, r.b2};
        p.a1[k] = D2{l.a1, r.a1};
        p.a2[k] = D2{l.a2, r.a2};
    };
    for (int j = 0; j < 7; ++j)
        put(j, designBand(kRate, 1, 0, j, eq.bandValue[0][j]), designBand(kRate, 1, 0, j, eq.bandValue[1][j]));
    put(7, eq.tiltSections[0].coef, eq.tiltSections[1].coef);
    for (int k = 0; k < 5; ++k) put(8 + k, eq.cutSections[0][k].coef, eq.cutSections[1][k].coef);
    return p;
}

// ------------------------------------------------------------------ the peer
// Display text of a parameter as a number ("14.0k" is 14000).
double displayNumber(vsthost::Instance& fx, int index) {
    const std::string t = fx.paramDisplay(index);
    char* end = nullptr;
    double v = std::strtod(t.c_str(), &end);
    if (end != nullptr && (*end == 'k' || *end == 'K')) v *= 1000.0;
    return v;
}

// Sets a continuous parameter to the value whose display is closest to
// `target`, by bisection on the normalised value (displays rise with it).
void setByDisplay(vsthost::Instance& fx, int index, double target) {
    float lo = 0.0f, hi = 1.0f;
    for (int i = 0; i < 40; ++i) {
        const float mid = 0.5f * (lo + hi);
        fx.setParameter(index, mid);
        if (displayNumber(fx, index) < target)
            lo = mid;
        else
            hi = mid;
    }
    fx.setParameter(index, hi);
}

// Sets a stepped parameter to the step whose display is `text`.
bool setByText(vsthost::Instance& fx, int index, const std::string& text) {
    for (int k = 0; k <= 1000; ++k) {
        fx.setParameter(index, static_cast<float>(k) / 1000.0f);
        if (fx.paramDisplay(index) == text) return true;
    }
    return false;
}

int paramIndex(vsthost::Instance& fx, const std::string& name) {
    for (int i = 0; i < fx.numParams(); ++i)
        if (fx.paramName(i) == name) return i;
    return -1;
}

// 7 bells at +-4 dB on our band centres, a high-pass at 70 Hz with slope x2
// and a low-pass at 14 kHz with slope x3 (orders 4 and 6 around our 4 and 5),
// IIR mode, analysis off, the other filters off. Prints what it set.
bool configurePeer(vsthost::Instance& fx) {
    const double centres[7] = {48.9, 130.39, 327.5, 852.8, 2095.7, 5260.6, 13225.0};
    bool ok = true;
    auto need = [&](const std::string& name) {
        const int i = paramIndex(fx, name);
        if (i < 0) {
            std::fprintf(stderr, "compare: the peer has no parameter \"%s\"\n", name.c_str());
            ok = false;
        }
        return i;
    };
    auto text = [&](const std::string& name, const std::string& value) {
        const int i = need(name);
        if (i >= 0 && !setByText(fx, i, value)) {
            std::fprintf(stderr, "compare: the peer's \"%s\" has no value \"%s\"\n", name.c_str(), value.c_str());
            ok = false;
        }
    };
    auto number = [&](const std::string& name, double value) {
        const int i = need(name);
        if (i >= 0) setByDisplay(fx, i, value);
    };
    text("mode", "IIR");
    text("fft", "Off");
    std::printf("peer settings: mode %s, analysis %s\n", fx.paramDisplay(need("mode")).c_str(),
                fx.paramDisplay(need("fft")).c_str());
    for (int b = 0; b < 16; ++b) {
        const std::string n = std::to_string(b);
        if (b < 7) {
            text("ft_" + n, "Bell");
            number("f_" + n, centres[b]);
            number("g_" + n, b % 2 ? -4.0 : 4.0);
            number("q_" + n, 0.7);
        } else if (b == 7) {
            text("ft_" + n, "Hi-pass");
            text("s_" + n, "x2");
            number("f_" + n, 70.0);
        } else if (b == 8) {
            text("ft_" + n, "Lo-pass");
            text("s_" + n, "x3");
            number("f_" + n, 14000.0);
        } else {
            text("ft_" + n, "Off");
        }
        if (!ok) return false;
        if (b <= 8)
            std::printf("  filter %d: %s, %s, slope %s, %s Hz, %s dB, Q %s\n", b,
                        fx.paramDisplay(need("ft_" + n)).c_str(), fx.paramDisplay(need("fm_" + n)).c_str(),
                        fx.paramDisplay(need("s_" + n)).c_str(), fx.paramDisplay(need("f_" + n)).c_str(),
                        fx.paramDisplay(need("g_" + n)).c_str(), fx.paramDisplay(need("q_" + n)).c_str());
    }
    std::printf("  filters 9-15: Off\n");
    return ok;
}

// Our full setting through the host: all 14 bands at non-zero steps, Mid/Side,
// Link off, Filter "70 + 15k" (normalised values).
void configureOurs(vsthost::Instance& fx) {
    for (int j = 0; j < 7; ++j) {
        fx.setParameter(1 + j, (static_cast<float>(j % 2 ? 3 : -2) + 8.0f) / 16.0f);
        fx.setParameter(11 + j, (static_cast<float>(j % 2 ? -4 : 5) + 8.0f) / 16.0f);
    }
    fx.setParameter(21, 0.0f);
    fx.setParameter(22, 1.0f);
    fx.setParameter(23, 1.0f);
}

struct Signal {
    std::vector<float> l, r;
    explicit Signal(int frames) : l(static_cast<size_t>(frames)), r(static_cast<size_t>(frames)) {
        std::mt19937 rng(2026);
        std::uniform_real_distribution<float> d(-0.5f, 0.5f);
        for (size_t i = 0; i < l.size(); ++i) {
            l[i] = d(rng);
            r[i] = d(rng);
        }
    }
};

// How a run feeds its blocks: `warm` untimed blocks first, then `blocks` timed
// ones, each after a sleep of `pause` when that is not zero.
struct Feed {
    int blocks = 400;
    int warm = kWarmBlocks;
    std::chrono::microseconds pause{0};
};

// Runs `process(offset)` for the feed's blocks, each on the next stretch of
// the signal; ns per stereo frame of the timed blocks.
template <class Process>
double timeBlocks(const Signal& s, const Feed& feed, Process&& process) {
    const int total = static_cast<int>(s.l.size());
    Clock::duration spent{};
    for (int b = -feed.warm; b < feed.blocks; ++b) {
        const size_t o = static_cast<size_t>(((b + feed.warm) * kBlock) % (total - kBlock));
        if (b < 0) {
            process(o);
            continue;
        }
        if (feed.pause.count() > 0) std::this_thread::sleep_for(feed.pause);
        const auto t0 = Clock::now();
        process(o);
        spent += Clock::now() - t0;
    }
    return std::chrono::duration<double, std::nano>(spent).count() / (static_cast<double>(feed.blocks) * kBlock);
}

double timeInstance(vsthost::Instance& fx, const Signal& s, const Feed& feed, std::vector<float>& oL,
                    std::vector<float>& oR) {
    return timeBlocks(s, feed, [&](size_t o) {
        float* ins[2] = {const_cast<float*>(&s.l[o]), const_cast<float*>(&s.r[o])};
        float* outs[2] = {oL.data(), oR.data()};
        fx.effect()->processReplacing(fx.effect(), ins, outs, kBlock);
    });
}

using ReferenceFn = void (*)(PairSections&, const float*, const float*, float*, float*, int);

double timeReference(ReferenceFn fn, PairSections& p, const Signal& s, const Feed& feed, std::vector<float>& oL,
                     std::vector<float>& oR) {
    return timeBlocks(s, feed, [&](size_t o) { fn(p, &s.l[o], &s.r[o], oL.data(), oR.data(), kBlock); });
}

std::unique_ptr<vsthost::Instance> open(const std::string& path, const char* what) {
    std::string error;
    auto fx = vsthost::load(path, error);
    if (!fx) {
        std::fprintf(stderr, "compare: cannot load %s (%s): %s\n", what, path.c_str(), error.c_str());
        return nullptr;
    }
    fx->setSampleRate(static_cast<float>(kRate));
    fx->setBlockSize(kBlock);
    return fx;
}

}  // namespace

int main(int argc, char** argv) {
    std::string ours = COMPARE_OURS;
    std::string peer = COMPARE_PEER;
    int rounds = 15;
    Feed feed;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--ours" && i + 1 < argc) {
            ours = argv[++i];
        } else if (a == "--peer" && i + 1 < argc) {
            peer = argv[++i];
        } else if (a == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--blocks" && i + 1 < argc) {
            feed.blocks = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--pause" && i + 1 < argc) {
            feed.pause = std::chrono::microseconds(std::lround(1000.0 * std::max(0.0, std::atof(argv[++i]))));
            feed.warm = 0;
        } else {
            std::fprintf(stderr,
                         "usage: compare [--ours PATH] [--peer PATH] [--rounds N] [--blocks N] [--pause MS]\n");
            return 2;
        }
    }

    auto us = open(ours, "our plug-in");
    if (!us) return 1;
    configureOurs(*us);
    us->resume();
    auto them = open(peer, "lsp-plugins-vst \"Para Equalizer x16 Stereo\" (install lsp-plugins-vst)");
    if (them) {
        std::printf("peer: lsp-plugins-vst \"Para Equalizer x16 Stereo\" (%s)\n", peer.c_str());
        if (!configurePeer(*them)) return 1;
        them->resume();
    }
    std::printf("ours: %s, full setting (14 bands, Mid/Side, Link off, Filter 70 + 15k)\n", ours.c_str());

    struct Kernel {
        const char* name;
        ReferenceFn fn;
        bool available;
    };
    std::vector<Kernel> kernels = {{"reference (baseline)", &referenceBase, true}};
#if defined(__x86_64__)
    __builtin_cpu_init();
    kernels.push_back({"reference (AVX2)", &referenceAvx2, __builtin_cpu_supports("avx2") != 0});
    kernels.push_back({"reference (AVX-512)", &referenceAvx512, __builtin_cpu_supports("avx512f") != 0});
#endif
    std::vector<PairSections> sections(kernels.size(), fullSections());

    const Signal signal(static_cast<int>(kRate) * 4);
    std::vector<float> oL(kBlock), oR(kBlock);
    // Warm-up: the filters settle, caches and clocks come up.
    Feed settle;
    timeInstance(*us, signal, settle, oL, oR);
    if (them) timeInstance(*them, signal, settle, oL, oR);

    std::vector<double> tUs, tThem;
    std::vector<std::vector<double>> tRef(kernels.size());
    for (int r = 0; r < rounds; ++r) {
        tUs.push_back(timeInstance(*us, signal, feed, oL, oR));
        if (them) tThem.push_back(timeInstance(*them, signal, feed, oL, oR));
        for (size_t k = 0; k < kernels.size(); ++k)
            if (kernels[k].available)
                tRef[k].push_back(timeReference(kernels[k].fn, sections[k], signal, feed, oL, oR));
    }

    std::printf("\n48000 Hz, %d-frame blocks, %d rounds of %d blocks", kBlock, rounds, feed.blocks);
    if (feed.pause.count() > 0)
        std::printf(", each after a pause of %.3g ms", static_cast<double>(feed.pause.count()) / 1000.0);
    else
        std::printf(" after %d untimed", feed.warm);
    std::printf("; median ns per stereo frame:\n");
    const double us_ = median(tUs);
    std::printf("  %-44s %8.2f\n", "Velt Mastering EQ (processReplacing)", us_);
    double them_ = 0.0;
    if (them) {
        them_ = median(tThem);
        std::printf("  %-44s %8.2f\n", "lsp-plugins-vst Para Equalizer x16 Stereo", them_);
    }
    double best = 0.0;
    for (size_t k = 0; k < kernels.size(); ++k) {
        if (!kernels[k].available) continue;
        const double t = median(tRef[k]);
        std::printf("  %-44s %8.2f\n", kernels[k].name, t);
        if (best == 0.0 || t < best) best = t;
    }
    std::printf("\nratios:\n");
    if (them) std::printf("  ours / peer                    %6.3f\n", us_ / them_);
    std::printf("  ours / fastest reference       %6.3f\n", us_ / best);
    return 0;
}
