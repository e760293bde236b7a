/*
 * Multiplies 4-bit quantized weight rows by 8-bit quantized activation vectors, by a scalar loop
 * here or by one of three vector builds of the same tile source, each compiled under its own
 * target features. `supported` probes the processor once and keeps the answers in function
 * statics. `best` picks the widest set those answers allow, and `multiply` lowers any requested
 * set to that one before dispatching. `multiplyExact` and `dequantizeRow` work from dequantized
 * floats instead, as a reference path.
 */
#include "lm/quant_kernels.hpp"

#include "lm/half_float.hpp"

#include <cpuid.h>
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tarnovel::QuantKernels {

namespace {

// 64 elements per group, stored as 32 code bytes, with one scale and bias per weight group and one
// scale and sum per activation group.
constexpr int groupSize = QuantizedMatrix::groupSize;

// One group's step of every kernel's accumulation (the vector kernels do the same per lane).
inline float accumulate(float acc, int dot, float scale, float activationScale, float bias, float activationSum)
{
    // With element = s*code + b and activation ≈ a*q, the sum over the group is s*a*dot + b*Σx.
    // Here Σx is the float sum kept with the activations, so the bias term needs no integer work.
    // The two fma calls in this fixed order are what every kernel must reproduce to stay
    // bit-identical.
    acc = std::fma(static_cast<float>(dot), scale * activationScale, acc);
    return std::fma(bias, activationSum, acc);
}

void multiplyScalar(const QuantizedMatrix& m, const QuantizedActivations& x, int rowBegin, int rowEnd, float* out,
                    int outStride)
{
    const int groups = m.groups();
    for (int r = rowBegin; r < rowEnd; ++r) {
        // Each row holds cols/2 bytes, so row r starts at r*(cols/2); for cols 128 that is 64
        // bytes, or two groups of 32.
        const auto* codes = reinterpret_cast<const std::uint8_t*>(m.codes) + static_cast<std::size_t>(r) * (m.cols / 2);
        for (int t = 0; t < x.count; ++t) {
            // Vector t's 8-bit values start at t*x.cols, in the even-then-odd order of each group.
            const std::int8_t* q = x.values.data() + static_cast<std::size_t>(t) * x.cols;
            float acc = 0.0f;
            for (int g = 0; g < groups; ++g) {
                int dot = 0;
                // Byte j of a group holds element 2j in its low nibble and 2j+1 in its high one.
                // The activations keep element 2j at position j and 2j+1 at 32+j, so for j = 3 the
                // byte holds elements 6 and 7, paired with q[3] and q[35]. The dot is at most
                // 64*15*127 = 121920 in size, which fits in an int.
                for (int j = 0; j < 32; ++j) {
                    const std::uint8_t byte = codes[g * 32 + j];
                    dot += (byte & 0x0F) * q[g * groupSize + j] + (byte >> 4) * q[g * groupSize + 32 + j];
                }
                // Scales and sums are laid out per vector, then per group.
                const std::size_t slot = static_cast<std::size_t>(t) * groups + g;
                acc = accumulate(acc, dot, m.scale(r, g), x.scales[slot], m.bias(r, g), x.sums[slot]);
            }
            // Results go column-major by vector: vector t's outputs are outStride floats apart
            // from vector t+1's.
            out[static_cast<std::size_t>(t) * outStride + r] = acc;
        }
    }
}

}  // namespace

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma,f16c"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma,f16c")
#endif
namespace avx2 {
namespace {
// The tile source is compiled three times, once per namespace. Here both switches are 0, under
// AVX2, FMA and F16C only.
#define TARNOVEL_TILE_VNNI 0
#define TARNOVEL_TILE_512 0
#include "lm/quant_tile.inc"
#undef TARNOVEL_TILE_512
#undef TARNOVEL_TILE_VNNI
}  // namespace
}  // namespace avx2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma,f16c,avx512f,avx512vl,avx512vnni"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma,f16c,avx512f,avx512vl,avx512vnni")
#endif
namespace vnni {
namespace {
// VNNI switch on, 512 switch off; the target adds the AVX-512 foundation, VL and VNNI features
// this build needs.
#define TARNOVEL_TILE_VNNI 1
#define TARNOVEL_TILE_512 0
#include "lm/quant_tile.inc"
#undef TARNOVEL_TILE_512
#undef TARNOVEL_TILE_VNNI
}  // namespace
}  // namespace vnni
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#pragma GCC diagnostic push
// The compiler's own AVX-512 headers start some results from an undefined register, which
// its flow analysis reports as uninitialized once those functions are inlined here.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma,f16c,avx512f,avx512bw,avx512dq,avx512vl,avx512vnni"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma,f16c,avx512f,avx512bw,avx512dq,avx512vl,avx512vnni")
#endif
namespace avx512 {
namespace {
// Both switches on, and only this namespace also includes quant_tile512.inc; `multiply` calls
// multiplyRows16 from here.
#define TARNOVEL_TILE_VNNI 1
#define TARNOVEL_TILE_512 1
#include "lm/quant_tile.inc"
#include "lm/quant_tile512.inc"
#undef TARNOVEL_TILE_512
#undef TARNOVEL_TILE_VNNI
}  // namespace
}  // namespace avx512
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#pragma GCC diagnostic pop

// Each level requires the one below it, so a true answer for a set implies true for every smaller
// set, matching the enum's order.
bool supported(Isa isa)
{
    // The first static runs __builtin_cpu_init before any __builtin_cpu_supports query. The later
    // statics are initialized after it on the first call.
    static const bool hasAvx2 = [] {
        __builtin_cpu_init();
        // Not every compiler knows "f16c" as a feature name: ask the processor (leaf 1, ECX bit 29).
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        const bool hasF16c = __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_F16C) != 0;
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && hasF16c;
    }();
    static const bool hasVnni = hasAvx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl")
                                && __builtin_cpu_supports("avx512vnni");
    static const bool hasAvx512 = hasVnni && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq");
    switch (isa) {
    case Isa::scalar: return true;
    case Isa::avx2: return hasAvx2;
    case Isa::avx2Vnni: return hasVnni;
    case Isa::avx512Vnni: return hasAvx512;
    }
    // Reached only for a value outside the four enumerators.
    return false;
}

Isa best()
{
    // Tried widest first and cached, so the processor is probed only on the first call.
    static const Isa detected = supported(Isa::avx512Vnni) ? Isa::avx512Vnni
                                : supported(Isa::avx2Vnni) ? Isa::avx2Vnni
                                : supported(Isa::avx2)   ? Isa::avx2
                                                         : Isa::scalar;
    return detected;
}

const char* name(Isa isa)
{
    switch (isa) {
    case Isa::scalar: return "scalar";
    case Isa::avx2: return "avx2";
    case Isa::avx2Vnni: return "avx2+vnni";
    case Isa::avx512Vnni: return "avx512+vnni";
    }
    return "?";
}

void multiply(Isa isa, const QuantizedMatrix& matrix, const QuantizedActivations& x, int rowBegin, int rowEnd,
              float* out, int outStride)
{
    // Scoped enums compare in declaration order, so a request above the processor falls back to
    // best(), while a lower request is kept as given.
    isa = std::min(isa, best());
    if (isa == Isa::avx512Vnni)
        avx512::multiplyRows16(matrix, x, rowBegin, rowEnd, out, outStride);
    else if (isa == Isa::avx2Vnni)
        vnni::multiplyRows(matrix, x, rowBegin, rowEnd, out, outStride);
    else if (isa == Isa::avx2)
        avx2::multiplyRows(matrix, x, rowBegin, rowEnd, out, outStride);
    else
        multiplyScalar(matrix, x, rowBegin, rowEnd, out, outStride);
}

// Each row is dequantized once and reused for every vector; products are summed in double and
// rounded to float once at the end.
void multiplyExact(const QuantizedMatrix& matrix, const float* x, int count, int stride, int rowBegin, int rowEnd,
                   float* out, int outStride)
{
    std::vector<float> row(static_cast<std::size_t>(matrix.cols));
    for (int r = rowBegin; r < rowEnd; ++r) {
        dequantizeRow(matrix, r, row.data());
        for (int t = 0; t < count; ++t) {
            const float* vector = x + static_cast<std::size_t>(t) * stride;
            double total = 0.0;
            for (int k = 0; k < matrix.cols; ++k)
                total += static_cast<double>(row[static_cast<std::size_t>(k)]) * vector[k];
            out[static_cast<std::size_t>(t) * outStride + r] = static_cast<float>(total);
        }
    }
}

// Writes groups()*64 floats; columns past the last whole group are not written.
void dequantizeRow(const QuantizedMatrix& matrix, int row, float* out)
{
    for (int g = 0; g < matrix.groups(); ++g) {
        const float scale = matrix.scale(row, g);
        const float bias = matrix.bias(row, g);
        for (int i = 0; i < groupSize; ++i)
            out[g * groupSize + i] = scale * static_cast<float>(matrix.code(row, g * groupSize + i)) + bias;
    }
}

}  // namespace tarnovel::QuantKernels
