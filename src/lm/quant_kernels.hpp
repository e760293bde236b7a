#pragma once

#include "lm/quantized_matrix.hpp"

namespace tarnovel::QuantKernels {

// The instruction sets a kernel can use; `best()` answers what this processor runs.
enum class Isa { scalar, avx2 };

Isa best();
const char* name(Isa isa);

// out[t * outStride + r] = row r of `matrix` · vector t of `x`, for rows [rowBegin, rowEnd)
// and every vector of `x`. The result for one row and vector does not depend on how many
// vectors are multiplied at once, so a prompt processed whole or token by token agrees.
void multiply(Isa isa, const QuantizedMatrix& matrix, const QuantizedActivations& x, int rowBegin, int rowEnd,
              float* out, int outStride);

// The same products from the dequantized rows and float vectors (`stride` floats apart),
// accumulated in double: the exact reference the 8-bit kernels are measured against.
void multiplyExact(const QuantizedMatrix& matrix, const float* x, int count, int stride, int rowBegin, int rowEnd,
                   float* out, int outStride);

// Row `row` of `matrix` as floats (the embedding lookup).
void dequantizeRow(const QuantizedMatrix& matrix, int row, float* out);

}  // namespace tarnovel::QuantKernels
