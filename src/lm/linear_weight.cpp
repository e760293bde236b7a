/*
 * Locates a layer's weight tensors in the safetensors file, checks their types and shapes, and
 * keeps pointers into the mapped data. It keeps either a plain float tensor or the three arrays of
 * a quantized matrix. multiply and row then read through those pointers. They send quantized
 * matrices to QuantKernels and convert plain elements one at a time.
 */
#include "lm/linear_weight.hpp"

#include "lm/half_float.hpp"
#include "lm/lm_error.hpp"

#include <cstring>

namespace tarnovel {

namespace {

[[noreturn]] void fail(const std::string& detail)
{
    throw LmError(LmErrorCode::invalidWeights, detail);
}

std::string shapeText(const TensorView& view)
{
    std::string text = "[";
    for (std::size_t i = 0; i < view.shape.size(); ++i)
        text += (i ? ", " : "") + std::to_string(view.shape[i]);
    return text + "]";
}

void expectShape(const TensorView& view, const std::string& name, std::int64_t rows, std::int64_t cols)
{
    if (view.shape.size() != 2 || view.shape[0] != rows || view.shape[1] != cols)
        fail(name + " has shape " + shapeText(view) + ", expected [" + std::to_string(rows) + ", "
             + std::to_string(cols) + "]");
}

// Converts element index of a row-major tensor, scaling the byte offset by 2 or 4 by type; U32
// yields 0, and find never keeps a U32 tensor as plain.
float plainElement(const TensorView& view, std::size_t index)
{
    switch (view.dtype) {
    case TensorDType::bf16: return HalfFloat::fromBF16(HalfFloat::loadU16(view.data + 2 * index));
    case TensorDType::f16: return HalfFloat::fromF16(HalfFloat::loadU16(view.data + 2 * index));
    case TensorDType::f32: {
        float value;
        std::memcpy(&value, view.data + 4 * index, 4);
        return value;
    }
    case TensorDType::u32: break;
    }
    return 0.0f;
}

}  // namespace

LinearWeight LinearWeight::find(const SafetensorsFile& file, const std::string& name, int rows, int cols,
                                int quantBits)
{
    LinearWeight linear;
    linear.rows = rows;
    linear.cols = cols;
    const TensorView* weight = file.find(name + ".weight");
    if (weight == nullptr)
        fail("missing " + name + ".weight");
    const TensorView* scales = file.find(name + ".scales");
    // Without scales the tensor must be a plain [rows, cols] float matrix, since packed codes
    // cannot be decoded without their scales.
    if (scales == nullptr) {
        if (weight->dtype == TensorDType::u32)
            fail(name + ".weight is packed but " + name + ".scales is missing");
        expectShape(*weight, name + ".weight", rows, cols);
        linear.plain = weight;
        return linear;
    }
    if (quantBits == 0)
        fail(name + " is quantized but config.json declares no quantization");
    const TensorView* biases = file.find(name + ".biases");
    if (biases == nullptr)
        fail("missing " + name + ".biases");
    if (weight->dtype != TensorDType::u32)
        fail(name + ".weight of a quantized layer is not U32");
    if (scales->dtype != TensorDType::bf16 && scales->dtype != TensorDType::f16)
        fail(name + ".scales is neither BF16 nor F16");
    if (biases->dtype != scales->dtype)
        fail(name + ".biases and " + name + ".scales differ in type");
    // Each row is split into groups of groupSize columns with one scale and one bias each, so cols
    // must divide evenly.
    if (cols % QuantizedMatrix::groupSize != 0)
        fail(name + " has " + std::to_string(cols) + " columns, not a multiple of the group size");
    // Bits and group size follow from the shapes; both must match the configuration.
    expectShape(*weight, name + ".weight", rows, cols * quantBits / 32);
    expectShape(*scales, name + ".scales", rows, cols / QuantizedMatrix::groupSize);
    expectShape(*biases, name + ".biases", rows, cols / QuantizedMatrix::groupSize);
    linear.quantized = true;
    linear.packed.rows = rows;
    linear.packed.cols = cols;
    linear.packed.codes = weight->data;
    linear.packed.scales = scales->data;
    linear.packed.biases = biases->data;
    linear.packed.scaleType = scales->dtype;
    return linear;
}

void LinearWeight::multiply(QuantKernels::Isa isa, bool exact, const float* plainX, int xStride,
                            const QuantizedActivations& x, int rowBegin, int rowEnd, float* out, int outStride) const
{
    // The exact path reads the float vectors in plainX rather than the quantized activations in x.
    if (quantized && exact) {
        QuantKernels::multiplyExact(packed, plainX, x.count, xStride, rowBegin, rowEnd, out, outStride);
        return;
    }
    if (quantized) {
        QuantKernels::multiply(isa, packed, x, rowBegin, rowEnd, out, outStride);
        return;
    }
    // Plain path: each output is the dot product of row r with vector t, with every weight element
    // converted on each access.
    for (int r = rowBegin; r < rowEnd; ++r)
        for (int t = 0; t < x.count; ++t) {
            const float* vector = plainX + static_cast<std::size_t>(t) * xStride;
            float total = 0.0f;
            for (int k = 0; k < cols; ++k)
                total += plainElement(*plain, static_cast<std::size_t>(r) * cols + k) * vector[k];
            out[static_cast<std::size_t>(t) * outStride + r] = total;
        }
}

// Fills out with cols floats of row index, dequantized or converted, so out must hold at least
// cols floats.
void LinearWeight::row(int index, float* out) const
{
    if (quantized) {
        QuantKernels::dequantizeRow(packed, index, out);
        return;
    }
    for (int k = 0; k < cols; ++k)
        out[k] = plainElement(*plain, static_cast<std::size_t>(index) * cols + k);
}

}  // namespace tarnovel
