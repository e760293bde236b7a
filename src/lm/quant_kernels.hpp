#pragma once

#include "lm/quantized_matrix.hpp"

namespace tarnovel::QuantKernels {

// The instruction sets a kernel can use, each a superset of the one before; `best()`
// answers the widest this processor runs. Every kernel computes the same numbers: each
// group's integer dot product is exact, and the float steps after it are the same in all.
enum class Isa { scalar, avx2, avx2Vnni, avx512Vnni };

Isa best();
bool supported(Isa isa);
const char* name(Isa isa);

// out[t * outStride + r] = row r of `matrix` · vector t of `x`, for rows [rowBegin, rowEnd)
// and every vector of `x`. Per row and vector, with d the integer dot product of group g's
// codes and 8-bit activations, s and b the group's scale and bias, a and m the activations'
// scale and sum: acc = fma(d, s * a, acc), then acc = fma(b, m, acc), group by group. The
// result does not depend on the instruction set or on how many rows or vectors are
// multiplied at once, so a prompt processed whole or token by token agrees bit for bit.
void multiply(Isa isa, const QuantizedMatrix& matrix, const QuantizedActivations& x, int rowBegin, int rowEnd,
              float* out, int outStride);

// The same products from the dequantized rows and float vectors (`stride` floats apart),
// accumulated in double: the exact reference the 8-bit kernels are measured against.
void multiplyExact(const QuantizedMatrix& matrix, const float* x, int count, int stride, int rowBegin, int rowEnd,
                   float* out, int outStride);

// Row `row` of `matrix` as floats (the embedding lookup).
void dequantizeRow(const QuantizedMatrix& matrix, int row, float* out);

}  // namespace tarnovel::QuantKernels
