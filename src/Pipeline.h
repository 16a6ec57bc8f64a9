// Pipelined audio path. The per-sample arithmetic is that of Biquad::step and
// of the scalar stages, operation for operation and in the same order, with
// contraction off; only independent operations are packed into vector lanes
// and overlapped, so every kernel gives the bits of the plain per-sample path.
//
// Here: the vector lane types, the order of stages in lanes and steps, the
// masks of a segment's edges, and the kernel families with their run-time
// choice. The kernels are VeltMasteringEQ's segment functions, which run on
// its state. Part of VeltMasteringEQ.cpp's translation unit and file-local
// like the rest of it (included there, and by whatever includes that source).
#pragma once

#include <algorithm>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "FilterDesign.h"

namespace {

// W doubles per vector (W = 4 or 8) and the matching lane mask.
template <int W>
struct Lanes {
    typedef double D __attribute__((vector_size(8 * W)));
    typedef int64_t M __attribute__((vector_size(8 * W)));
};
typedef double D2 __attribute__((vector_size(16)));
typedef float F2 __attribute__((vector_size(8)));

// Keeps the compiler from scheduling the uses of `a` that follow ahead of the
// computation of `b`. No instruction is emitted and no value changes.
template <class T, class U>
[[gnu::always_inline]] inline void scheduleAfter(T& a, const U& b) {
#if defined(__x86_64__) && defined(__SSE2__)
    __asm__("" : "+x"(a) : "x"(b));
#elif defined(__aarch64__)
    __asm__("" : "+w"(a) : "w"(b));
#else
    (void)a;
    (void)b;
#endif
}

// A zero the compiler does not see as a constant: stores of vectors made from
// it stay vector stores instead of merging into a string store, whose start-up
// costs more than the stores (x86-64, AArch64; elsewhere a plain zero).
[[gnu::always_inline]] inline double opaqueZero() {
    double z = 0.0;
#if defined(__x86_64__) && defined(__SSE2__)
    __asm__("" : "+x"(z));
#elif defined(__aarch64__)
    __asm__("" : "+w"(z));
#endif
    return z;
}

// Whether the AVX2 and AVX-512 kernels may use inline assembly: GCC checks its
// operands in the kernel the code is inlined into, Clang where it is written
// (a function without AVX).
#if defined(__GNUC__) && !defined(__clang__) && (defined(__x86_64__) || defined(__i386__))
#define VELT_VEX_ASM 1
#endif

// Both sides' signals times their gains, each product rounded to single
// precision, then the inverse matrix (for Mid/Side: l = m + s, r = m - s).
// The roundings go through __builtin_convertvector: GCC 12's SLP vectoriser
// can drop the float rounding of (float)p[i] in a pair.
[[gnu::always_inline]] inline D2 mixSides(bool midSide, F2 a) {
    if (midSide) a = F2{a[0] + a[1], a[0] - a[1]};
    return __builtin_convertvector(a, D2);
}
[[gnu::always_inline]] inline D2 mixSides(bool midSide, const D2& x, const D2& g) {
#if defined(__SSE2__)
    // The same roundings and sums on whole SSE registers: the two-lane float
    // form costs GCC a widened conversion and a register copy.
    __m128 a = _mm_cvtpd_ps(x * g);
    if (midSide) {
        const __m128 swapped = _mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 3, 0, 1));
        a = _mm_unpacklo_ps(_mm_add_ps(a, swapped), _mm_sub_ps(a, swapped));
    }
    return _mm_cvtps_pd(a);
#else
    return mixSides(midSide, __builtin_convertvector(x * g, F2));
#endif
}
// The same for single-precision signals: the product of two floats is exact
// in double, so rounding it once equals the float product.
[[gnu::always_inline]] inline D2 mixSides(bool midSide, const F2& x, const F2& g) {
    return mixSides(midSide, x * g);
}

// A pipeline of Sb band and So output stages, W lanes per vector.
//
// Shared layout: column c of vector v holds stage v + NV c (in lanes lane0(c)
// to lane0(c) + 3): the band sections of side 0 and 1, then the output
// sections of channel 0 and 1. The last band stage sits in vector vb, column cb.
//
// Split layout (eight lanes, all seven band stages): the band stages in
// vectors 0 to NVb - 1, the output stages in vectors NVb to NV - 1, a stage in
// each two-lane column (sides or channels): band stage v + NVb c in column
// 3 - c of band vector v, output stage u + NVo c in column 3 - c of output
// vector NVb + u, so that a chain's input joins the columns it takes from the
// chain's last vector in one lane shift. A segment's first steps then run
// only the band vectors and its last ones only the output vectors. With up to
// four output stages it takes a vector fewer than the shared layout; with six
// as many, and on a Xeon it was as fast at 512 frames and 8 % faster at 32.
// (With fewer band stages it was slower at 512 frames.)
//
// A stage's delay is how many steps it works behind band stage 0. With four
// lanes and four or more band stages, stages come in runs of R = 2 that share
// a delay: the second of a run takes the output of the first from the same
// step, and the pipeline is half as deep, so short blocks fill and drain it in
// fewer steps. Two sections in a row are a short enough chain for the
// processor to overlap the steps. (With fewer band stages, runs of one were
// faster at 512 frames on AVX2.)
//
// G, idle steps between the last band stage and output stage 0. Split: one,
// for the matrix, which takes about as long as a step (without it 4 % slower
// at 512 frames on a Xeon). Shared: a vector's band lanes wait on its output
// lanes. The last band stage feeds, through the matrix, output stage 0 in
// vector 0, and vector 0 feeds vector vb, which holds the last band stage, in
// bandDelay(vb) steps (a vector's lanes all wait on the vector before it).
// With two columns that is fewer than the last band stage's delay when it sits
// in column 1: in vector 0 itself for 4 band and 6 output stages. Idle steps
// make that loop at least loopSteps steps long, so that its latency no longer
// sets the pace (five with runs of two: measured on AVX2; five with AVX-512 as
// well, measured on a Xeon, whose adds and multiplies take four cycles).
template <int W, int Sb, int So>
struct PipelineShape {
    static constexpr int q = W / 4;               // shared layout: columns per vector
    static constexpr int R = W == 4 && Sb >= 4 ? 2 : 1;  // stages per run
    static constexpr int loopSteps = R == 2 || W == 8 ? 5 : 4;
    static constexpr int Ms = Sb > So ? Sb : So;  // stages per chain
    static constexpr int NVb = (Sb + 3) / 4, NVo = (So + 3) / 4;  // split layout: band, output vectors
    static constexpr bool split = W == 8 && Sb == kBands;
    static constexpr int NV = split ? NVb + NVo : (Ms + q - 1) / q;  // vectors
    static constexpr int vb = Sb == 0 ? 0 : split ? (Sb - 1) % NVb : (Sb - 1) % NV;
    static constexpr int cb = Sb == 0 ? 0 : split ? (Sb - 1) / NVb : (Sb - 1) / NV;
    static constexpr int vo = split ? NVb + (So - 1) % NVo : (So - 1) % NV;  // last output stage
    static constexpr int co = split ? (So - 1) / NVo : (So - 1) / NV;
    // Shared layout with two columns: whether column c sits in lanes 4 (1 - c)
    // to 4 (1 - c) + 3: when the last band and the last output stage are both
    // in column 1, they then sit in the low lanes, which are read without a shuffle.
    static constexpr int swap = !split && q == 2 && cb == 1 && co == 1 ? 1 : 0;
    static constexpr int lane0(int col) { return 4 * (col ^ swap); }  // shared: first lane of column col
    // The band stage of lane `lane` of vector v (side lane % 2), or -1; and its
    // output stage (channel lane % 2), or -1. Either may be past the last stage.
    static constexpr int bandStageAt(int v, int lane) {
        if (split) return v < NVb ? v + NVb * (3 - lane / 2) : -1;
        return lane % 4 < 2 ? v + NV * ((lane / 4) ^ swap) : -1;
    }
    static constexpr int outStageAt(int v, int lane) {
        if (split) return v >= NVb ? v - NVb + NVo * (3 - lane / 2) : -1;
        return lane % 4 >= 2 ? v + NV * ((lane / 4) ^ swap) : -1;
    }
    static constexpr int bandOut = split ? 2 * (3 - cb) : lane0(cb);    // lanes of the last band stage's sides
    static constexpr int outOut = split ? 2 * (3 - co) : lane0(co) + 2;  // lanes of the last output stage's channels
    static constexpr int bandDelay(int st) { return st / R; }
    static constexpr int bandLast = Sb > 0 ? bandDelay(Sb - 1) : 0;  // delay of the last band stage
    static constexpr int loopBase = bandDelay(vb);  // shared: steps from vector 0 to vector vb
    static constexpr int G = split ? 1 : Sb > 0 && loopBase + 1 < loopSteps ? loopSteps - 1 - loopBase : 0;
    static constexpr int outDelay(int st) { return (Sb > 0 ? bandLast + 1 + G : 0) + st / R; }
    static constexpr int Dl = outDelay(So - 1);  // delay of the last stage
    // Whether stage st + 1 takes stage st's output of the same step.
    static constexpr bool sameStep(int st) { return (st + 1) % R != 0; }
};

// Lane masks of the first Dl steps of a segment (row t: step t) and of its last
// Dl steps when it has at least Dl samples (row Dl + d: step limit + d); every
// lane's delay, for the masks of shorter segments; and per vector the least
// and the greatest delay of a lane holding a section.
template <int W, int Sb, int So>
struct EdgeMasks {
    using Shape = PipelineShape<W, Sb, So>;
    static constexpr int NV = Shape::NV, Dl = Shape::Dl;
    alignas(64) int64_t live[2 * Dl + 1][NV][W] = {};
    uint16_t liveBits[2 * Dl + 1][NV] = {};  // the same masks, lane l in bit l
    alignas(64) double delay[NV][W] = {};
    int low[NV] = {}, high[NV] = {};
    constexpr EdgeMasks() {
        for (int v = 0; v < NV; ++v) {
            low[v] = 1 << 20;
            high[v] = -1;
            for (int lane = 0; lane < W; ++lane) {
                const int bs = Shape::bandStageAt(v, lane), os = Shape::outStageAt(v, lane);
                const int d = bs >= 0 ? Shape::bandDelay(bs) : Shape::outDelay(os);
                delay[v][lane] = d;
                if (bs >= 0 ? bs < Sb : os < So) {
                    low[v] = std::min(low[v], d);
                    high[v] = std::max(high[v], d);
                }
                for (int t = 0; t < Dl; ++t) {
                    live[t][v][lane] = t >= d ? -1 : 0;
                    live[Dl + t][v][lane] = t < d ? -1 : 0;
                    liveBits[t][v] |= static_cast<uint16_t>(t >= d ? 1 << lane : 0);
                    liveBits[Dl + t][v] |= static_cast<uint16_t>(t < d ? 1 << lane : 0);
                }
            }
        }
    }
};
template <int W, int Sb, int So>
constexpr EdgeMasks<W, Sb, So> kEdgeMasks{};

// Reads as a section with zero coefficients and states: lanes that run none.
constexpr Biquad kNoSection{{0.0, 0.0, 0.0, 0.0, 0.0}, 0.0, 0.0};

// Kernel families. Exact runs every piece through the plain stage-by-stage
// path; Avx2 and Avx512 are the pipelines, selected at run time when the
// processor has them. Base4/Base8 are the same two pipeline layouts in portable
// code, built only with VELT_PORTABLE_KERNELS (tests on any processor).
// VELT_EXACT_ONLY builds none of the pipelines, for code that includes
// VeltMasteringEQ.cpp without running audio through it (design and parameter
// tests, tools).
enum class Kernel : int { Auto = -1, Exact = 0, Base4 = 1, Base8 = 2, Avx2 = 3, Avx512 = 4 };

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__)) && \
    !defined(VELT_EXACT_ONLY)
// On Windows GCC cannot align stack slots beyond 16 bytes; the plug-in is
// assembled there with unaligned vector moves (see CMakeLists.txt).
#define VELT_X86_DISPATCH 1
#if !defined(VELT_NO_AVX512)
#define VELT_AVX512 1
#endif
#endif

// Tests set this to run one kernel family; Auto picks the fastest available.
Kernel forcedKernel = Kernel::Auto;

bool kernelAvailable(Kernel k) {
    switch (k) {
        case Kernel::Exact:
            return true;
#if defined(VELT_PORTABLE_KERNELS)
        case Kernel::Base4:
        case Kernel::Base8:
            return true;
#endif
#if defined(VELT_X86_DISPATCH)
        case Kernel::Avx2:
            __builtin_cpu_init();
            return __builtin_cpu_supports("avx2");
#if defined(VELT_AVX512)
        case Kernel::Avx512:
            __builtin_cpu_init();
            return __builtin_cpu_supports("avx512f");
#endif
#endif
        default:
            return false;
    }
}

// The family process() runs; chosen once per instance, on the control thread.
// AVX-512 comes first: its two-column layout runs each step in four vectors
// instead of seven. Without AVX2 or AVX-512 the stage-by-stage path beats the
// portable pipelines (two-lane vectors, or scalar VFP on ARM).
Kernel bestKernel() {
    return kernelAvailable(Kernel::Avx512) ? Kernel::Avx512
           : kernelAvailable(Kernel::Avx2) ? Kernel::Avx2
                                           : Kernel::Exact;
}

}  // namespace
