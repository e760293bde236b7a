#pragma once

#include "lm/quantized_matrix.hpp"
#include "lm/quant_kernels.hpp"
#include "lm/safetensors_file.hpp"

#include <string>

namespace tarnovel {

// One weight matrix of the model, either 4-bit (codes with scales and biases) or plain
// 16/32-bit floats, read in place from the mapped tensor file.
struct LinearWeight {
    int rows = 0;
    int cols = 0;
    bool quantized = false;
    QuantizedMatrix packed;          // when quantized
    const TensorView* plain = nullptr;  // when not

    // Finds `<name>.weight` (and `<name>.scales`, `<name>.biases` when `<name>.scales` exists)
    // and checks them against the expected shape. `quantBits` is 0 when config.json declares
    // no quantization. Throws LmError(invalidWeights).
    static LinearWeight find(const SafetensorsFile& file, const std::string& name, int rows, int cols, int quantBits);

    // out[t * outStride + r] for rows [rowBegin, rowEnd) and vectors t < x.count; `plainX` holds
    // the same vectors as floats (`xStride` apart) for a plain matrix.
    // `exact` multiplies dequantized rows with the float vectors instead (tests only).
    void multiply(QuantKernels::Isa isa, bool exact, const float* plainX, int xStride, const QuantizedActivations& x,
                  int rowBegin, int rowEnd, float* out, int outStride) const;

    void row(int index, float* out) const;
};

}  // namespace tarnovel
