/*
 * Writes a safetensors-style file holding every tensor the model loads, under the names and shapes
 * it looks for, with the weights filled by pseudo-random data. Linear layers get 4-bit codes
 * packed eight per U32, plus bf16 scales and biases for each 64 columns. Norms and projection
 * biases get constant bf16 values. The tensor list is built first, then a JSON header records each
 * tensor's byte range, and then the data follows in the same order. The generator's state is
 * fixed, so one config always gives the same bytes.
 */
#include "random_model.hpp"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tarnovel::testing {
namespace {

// One entry of the file. `bytes` is the size of its data, and `fill` picks how that data is
// generated.
struct Tensor {
    std::string name;
    std::string dtype;
    std::vector<std::int64_t> shape;
    std::uint64_t bytes;
    enum class Fill { codes, scales, biases, ones, small } fill;
};

void addLinear(std::vector<Tensor>& tensors, const std::string& name, int rows, int cols)
{
    // For 512 rows by 512 columns: weight shape {512, 64} of 131072 bytes, and scales and biases
    // each {512, 8} of 8192 bytes. `cols` must be a multiple of 64 for the shapes and sizes to
    // agree.
    tensors.push_back({name + ".weight", "U32", {rows, cols / 8}, std::uint64_t(rows) * cols / 2, Tensor::Fill::codes});
    tensors.push_back({name + ".scales", "BF16", {rows, cols / 64}, std::uint64_t(rows) * cols / 32, Tensor::Fill::scales});
    tensors.push_back({name + ".biases", "BF16", {rows, cols / 64}, std::uint64_t(rows) * cols / 32, Tensor::Fill::biases});
}

void addVector(std::vector<Tensor>& tensors, const std::string& name, int length, Tensor::Fill fill)
{
    tensors.push_back({name, "BF16", {length}, std::uint64_t(length) * 2, fill});
}

}  // namespace

std::filesystem::path writeRandomModel(const ModelConfig& c, const std::filesystem::path& path)
{
    std::vector<Tensor> tensors;
    // Widths of the query output and of the key and value outputs.
    const int q = c.headCount * c.headDim, kv = c.kvHeadCount * c.headDim;
    // The embedding table is stored as a quantized linear layer with one row per token.
    addLinear(tensors, "model.embed_tokens", c.vocabSize, c.hiddenSize);
    for (int i = 0; i < c.layerCount; ++i) {
        const std::string p = "model.layers." + std::to_string(i) + ".";
        addVector(tensors, p + "input_layernorm.weight", c.hiddenSize, Tensor::Fill::ones);
        addVector(tensors, p + "post_attention_layernorm.weight", c.hiddenSize, Tensor::Fill::ones);
        addLinear(tensors, p + "self_attn.q_proj", q, c.hiddenSize);
        addVector(tensors, p + "self_attn.q_proj.bias", q, Tensor::Fill::small);
        addLinear(tensors, p + "self_attn.k_proj", kv, c.hiddenSize);
        addVector(tensors, p + "self_attn.k_proj.bias", kv, Tensor::Fill::small);
        addLinear(tensors, p + "self_attn.v_proj", kv, c.hiddenSize);
        addVector(tensors, p + "self_attn.v_proj.bias", kv, Tensor::Fill::small);
        addLinear(tensors, p + "self_attn.o_proj", c.hiddenSize, q);
        addLinear(tensors, p + "mlp.gate_proj", c.intermediateSize, c.hiddenSize);
        addLinear(tensors, p + "mlp.up_proj", c.intermediateSize, c.hiddenSize);
        addLinear(tensors, p + "mlp.down_proj", c.hiddenSize, c.intermediateSize);
    }
    addVector(tensors, "model.norm.weight", c.hiddenSize, Tensor::Fill::ones);

    nlohmann::json header = nlohmann::json::object();
    // Offsets count from the start of the data that follows the header. Tensors are laid back to
    // back in list order, which the writing loop below repeats.
    std::uint64_t offset = 0;
    for (const Tensor& t : tensors) {
        header[t.name] = {{"dtype", t.dtype}, {"shape", t.shape}, {"data_offsets", {offset, offset + t.bytes}}};
        offset += t.bytes;
    }
    const std::string text = header.dump();
    std::ofstream out(path, std::ios::binary);
    const std::uint64_t length = text.size();
    // Eight-byte header length in the host's byte order, then the header text.
    out.write(reinterpret_cast<const char*>(&length), 8);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Nonzero starting state for a 64-bit xorshift generator, which would stay at zero forever if
    // it started there.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    std::vector<char> buffer;
    for (const Tensor& t : tensors) {
        buffer.resize(t.bytes);
        if (t.fill == Tensor::Fill::codes) {
            // Each xorshift step yields eight bytes of codes. Code sizes are multiples of eight
            // whenever the column count is a multiple of 64.
            for (std::size_t i = 0; i + 8 <= buffer.size(); i += 8) {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                std::memcpy(buffer.data() + i, &state, 8);
            }
        } else {
            // bf16 values: scales 1/128, biases -15/256 (weights in ±0.06), norms 1, biases of q/k/v 1/64.
            const std::uint16_t value = t.fill == Tensor::Fill::scales ? 0x3C00
                                        : t.fill == Tensor::Fill::biases ? 0xBD70
                                        : t.fill == Tensor::Fill::ones ? 0x3F80
                                                                       : 0x3C80;
            // Repeats the chosen two-byte value over the whole tensor.
            for (std::size_t i = 0; i + 2 <= buffer.size(); i += 2)
                std::memcpy(buffer.data() + i, &value, 2);
        }
        out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    }
    return path;
}

}  // namespace tarnovel::testing
