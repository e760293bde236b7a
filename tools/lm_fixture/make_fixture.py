#!/usr/bin/python3
"""Writes the tiny model folder the runtime's tests load, and the values they expect.

The folder has the real layout (config.json, tokenizer.json, tokenizer_config.json and one
model.safetensors of 4-bit layers with scales and biases, an unpadded header so the data is
unaligned) at a tiny size. The expected logits come from a plain float64 forward pass written
here, independently of the C++ runtime. Run with Debian's python (it has numpy):

    /usr/bin/python3 tools/lm_fixture/make_fixture.py tests/lm/fixture
"""

import json
import os
import re
import struct
import sys

import numpy as np

HIDDEN = 192
LAYERS = 2
HEADS = 12
KV_HEADS = 2
HEAD_DIM = HIDDEN // HEADS
INTERMEDIATE = 384
VOCAB = 320
THETA = 1000000.0
EPS = 1e-6
GROUP = 64
MERGES = 48
CORPUS = ("Čak i ovdje je kuća. Zašto je žena otišla? Đak uči, a ćevapi se peku. "
          "Ovo je kuća. Žena je tu. Čak i ovdje. Šuma, šljiva, šešir.")
ADDED = ["<|endoftext|>", "<|im_start|>", "<|im_end|>"]
SPLIT_PATTERN = (r"(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}| ?[^\s\p{L}\p{N}]+[\r\n]*"
                 r"|\s*[\r\n]+|\s+(?!\S)|\s+")
# The same split with Python's classes: letters are [^\W\d_], digits \d (enough for the texts here).
PY_SPLIT = re.compile(r"(?i:'s|'t|'re|'ve|'m|'ll|'d)|(?:[^\r\n\w]|_)?[^\W\d_]+|\d| ?(?:[^\s\w]|_)+[\r\n]*"
                      r"|\s*[\r\n]+|\s+(?!\S)|\s+")
GOLDEN_TEXTS = ["Čak i ovdje je kuća.", "kuća", "Zašto je žena otišla?\n", "ćevapi 42  x",
                "a<|im_end|>b", "Đak  uči"]


def byte_chars():
    printable = list(range(ord("!"), ord("~") + 1)) + list(range(0xA1, 0xAD)) + list(range(0xAE, 0x100))
    mapping, extra = {}, 0
    for b in range(256):
        if b in printable:
            mapping[b] = chr(b)
        else:
            mapping[b] = chr(256 + extra)
            extra += 1
    return mapping


BYTE_CHARS = byte_chars()


def pieces(text):
    return PY_SPLIT.findall(text)


def learn_merges():
    words = [[BYTE_CHARS[b] for b in piece.encode("utf-8")] for piece in pieces(CORPUS)]
    merges = []
    for _ in range(MERGES):
        counts = {}
        for word in words:
            for a, b in zip(word, word[1:]):
                counts[(a, b)] = counts.get((a, b), 0) + 1
        if not counts:
            break
        best = max(counts.items(), key=lambda item: (item[1], item[0]))[0]
        merges.append(best)
        for index, word in enumerate(words):
            merged, i = [], 0
            while i < len(word):
                if i + 1 < len(word) and (word[i], word[i + 1]) == best:
                    merged.append(word[i] + word[i + 1])
                    i += 2
                else:
                    merged.append(word[i])
                    i += 1
            words[index] = merged
    return merges


def bpe(piece, ranks, vocab):
    symbols = [BYTE_CHARS[b] for b in piece.encode("utf-8")]
    while len(symbols) > 1:
        candidates = [(ranks.get((a, b), 1 << 30), i) for i, (a, b) in enumerate(zip(symbols, symbols[1:]))]
        rank, at = min(candidates)
        if rank == 1 << 30:
            break
        symbols[at:at + 2] = [symbols[at] + symbols[at + 1]]
    return [vocab[s] for s in symbols]


def encode(text, ranks, vocab, added_ids):
    ids = []
    while text:
        found = [(text.find(t), -len(t), t) for t in ADDED if t in text]
        if not found:
            for piece in pieces(text):
                ids += bpe(piece, ranks, vocab)
            break
        at, _, token = min(found)
        for piece in pieces(text[:at]):
            ids += bpe(piece, ranks, vocab)
        ids.append(added_ids[token])
        text = text[at + len(token):]
    return ids


def to_bf16(values):
    bits = np.asarray(values, dtype=np.float32).view(np.uint32).astype(np.uint64)
    rounded = ((bits + 0x7FFF + ((bits >> 16) & 1)) >> 16).astype(np.uint16)
    return rounded


def from_bf16(bits):
    return (bits.astype(np.uint32) << 16).view(np.float32).astype(np.float64)


def quantize(w, scale_type):
    """4-bit codes, scales and biases per group of 64, as the runtime stores them."""
    rows, cols = w.shape
    groups = w.reshape(rows, cols // GROUP, GROUP)
    low = groups.min(axis=2)
    high = groups.max(axis=2)
    scale = (high - low) / 15.0
    scale[scale == 0] = 1.0
    if scale_type == "BF16":
        scale_bits, bias_bits = to_bf16(scale), to_bf16(low)
        scale_q, bias_q = from_bf16(scale_bits), from_bf16(bias_bits)
    else:
        scale_bits = scale.astype(np.float16).view(np.uint16)
        bias_bits = low.astype(np.float16).view(np.uint16)
        scale_q = scale_bits.view(np.float16).astype(np.float64)
        bias_q = bias_bits.view(np.float16).astype(np.float64)
    codes = np.clip(np.rint((groups - bias_q[:, :, None]) / scale_q[:, :, None]), 0, 15).astype(np.uint32)
    codes = codes.reshape(rows, cols)
    packed = np.zeros((rows, cols // 8), dtype=np.uint32)
    for k in range(8):
        packed |= codes[:, k::8] << np.uint32(4 * k)
    dequantized = (codes.reshape(rows, cols // GROUP, GROUP) * scale_q[:, :, None] + bias_q[:, :, None])
    return packed, scale_bits, bias_bits, dequantized.reshape(rows, cols)


def write_safetensors(path, tensors):
    """tensors: list of (name, dtype, shape, bytes), written in this order, header unpadded."""
    header, offset = {"__metadata__": {"format": "mlx"}}, 0
    for name, dtype, shape, data in tensors:
        header[name] = {"dtype": dtype, "shape": list(shape), "data_offsets": [offset, offset + len(data)]}
        offset += len(data)
    text = json.dumps(header, separators=(",", ":")).encode()
    if (8 + len(text)) % 4 == 0:  # keep the data unaligned, as a writer without padding may leave it
        header["__metadata__"]["format"] = "mlx "
        text = json.dumps(header, separators=(",", ":")).encode()
    with open(path, "wb") as out:
        out.write(struct.pack("<Q", len(text)))
        out.write(text)
        for _, _, _, data in tensors:
            out.write(data)


def rms_norm(x, w):
    return x / np.sqrt(np.mean(x * x, axis=-1, keepdims=True) + EPS) * w


def rope(x, positions):
    half = HEAD_DIM // 2
    inverse = 1.0 / THETA ** (np.arange(0, HEAD_DIM, 2, dtype=np.float64) / HEAD_DIM)
    angles = positions[:, None] * inverse[None, :]
    cos, sin = np.cos(angles)[:, None, :], np.sin(angles)[:, None, :]
    a, b = x[..., :half], x[..., half:]
    return np.concatenate([a * cos - b * sin, b * cos + a * sin], axis=-1)


def forward(weights, ids):
    """Logits at every position of `ids`, without any cache."""
    x = weights["embed"][ids]
    n = len(ids)
    positions = np.arange(n, dtype=np.float64)
    mask = np.triu(np.full((n, n), -np.inf), 1)
    for layer in weights["layers"]:
        h = rms_norm(x, layer["in_norm"])
        q = (h @ layer["q"].T + layer["q_bias"]).reshape(n, HEADS, HEAD_DIM)
        k = (h @ layer["k"].T + layer["k_bias"]).reshape(n, KV_HEADS, HEAD_DIM)
        v = (h @ layer["v"].T + layer["v_bias"]).reshape(n, KV_HEADS, HEAD_DIM)
        q, k = rope(q, positions), rope(k, positions)
        out = np.zeros((n, HEADS, HEAD_DIM))
        for head in range(HEADS):
            kv = head // (HEADS // KV_HEADS)
            scores = q[:, head, :] @ k[:, kv, :].T / np.sqrt(HEAD_DIM) + mask
            scores = np.exp(scores - scores.max(axis=1, keepdims=True))
            scores /= scores.sum(axis=1, keepdims=True)
            out[:, head, :] = scores @ v[:, kv, :]
        x = x + out.reshape(n, HIDDEN) @ layer["o"].T
        h = rms_norm(x, layer["post_norm"])
        gate, up = h @ layer["gate"].T, h @ layer["up"].T
        x = x + (gate / (1.0 + np.exp(-gate)) * up) @ layer["down"].T
    return rms_norm(x, weights["norm"]) @ weights["embed"].T


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else "tests/lm/fixture"
    model_dir = os.path.join(out_dir, "tiny_model")
    os.makedirs(model_dir, exist_ok=True)
    rng = np.random.default_rng(20261216)

    # Tokenizer: the 256 byte characters, learnt merges, three added tokens.
    merges = learn_merges()
    vocab = {BYTE_CHARS[b]: b for b in range(256)}
    for a, b in merges:
        vocab.setdefault(a + b, len(vocab))
    added_ids = {token: len(vocab) + i for i, token in enumerate(ADDED)}
    assert max(added_ids.values()) < VOCAB
    ranks = {pair: i for i, pair in enumerate(merges)}
    tokenizer = {
        "version": "1.0",
        "added_tokens": [{"id": added_ids[t], "content": t, "single_word": False, "lstrip": False,
                          "rstrip": False, "normalized": False, "special": True} for t in ADDED],
        "normalizer": {"type": "NFC"},
        "pre_tokenizer": {"type": "Sequence", "pretokenizers": [
            {"type": "Split", "pattern": {"Regex": SPLIT_PATTERN}, "behavior": "Isolated", "invert": False},
            {"type": "ByteLevel", "add_prefix_space": False, "trim_offsets": False, "use_regex": False}]},
        "decoder": {"type": "ByteLevel", "add_prefix_space": False, "trim_offsets": False, "use_regex": False},
        "model": {"type": "BPE", "dropout": None, "unk_token": None, "byte_fallback": False,
                  "vocab": vocab, "merges": [a + " " + b for a, b in merges]},
    }
    with open(os.path.join(model_dir, "tokenizer.json"), "w", encoding="utf-8") as f:
        json.dump(tokenizer, f, ensure_ascii=False, indent=1)
    with open(os.path.join(model_dir, "tokenizer_config.json"), "w", encoding="utf-8") as f:
        json.dump({"eos_token": "<|im_end|>", "pad_token": "<|endoftext|>"}, f, indent=1)
    config = {"architectures": ["Qwen2ForCausalLM"], "model_type": "qwen2", "hidden_size": HIDDEN,
              "num_hidden_layers": LAYERS, "num_attention_heads": HEADS, "num_key_value_heads": KV_HEADS,
              "intermediate_size": INTERMEDIATE, "vocab_size": VOCAB, "max_position_embeddings": 512,
              "rms_norm_eps": EPS, "rope_theta": THETA, "tie_word_embeddings": True,
              "eos_token_id": added_ids["<|endoftext|>"], "hidden_act": "silu",
              "quantization": {"group_size": GROUP, "bits": 4}}
    with open(os.path.join(model_dir, "config.json"), "w") as f:
        json.dump(config, f, indent=1)

    # Weights, quantized as stored; the reference uses exactly the stored values.
    tensors, weights = [], {"layers": []}

    def add_quantized(name, rows, cols, std, scale_type="BF16", unused_rows=0):
        w = rng.normal(0.0, std, (rows, cols))
        if unused_rows:  # padding rows of a vocabulary stay near zero, as trained ones do
            w[rows - unused_rows:] *= 0.02
        packed, scales, biases, dequantized = quantize(w, scale_type)
        tensors.append((name + ".weight", "U32", packed.shape, packed.astype("<u4").tobytes()))
        tensors.append((name + ".scales", scale_type, scales.shape, scales.astype("<u2").tobytes()))
        tensors.append((name + ".biases", scale_type, biases.shape, biases.astype("<u2").tobytes()))
        return dequantized

    def add_vector(name, values):
        bits = to_bf16(values)
        tensors.append((name, "BF16", bits.shape, bits.astype("<u2").tobytes()))
        return from_bf16(bits)

    weights["embed"] = add_quantized("model.embed_tokens", VOCAB, HIDDEN, 0.5,
                                     unused_rows=VOCAB - max(added_ids.values()) - 1)
    for i in range(LAYERS):
        p = f"model.layers.{i}."
        layer = {
            "in_norm": add_vector(p + "input_layernorm.weight", 1.0 + rng.normal(0, 0.1, HIDDEN)),
            "post_norm": add_vector(p + "post_attention_layernorm.weight", 1.0 + rng.normal(0, 0.1, HIDDEN)),
            "q": add_quantized(p + "self_attn.q_proj", HEADS * HEAD_DIM, HIDDEN, 0.06),
            "q_bias": add_vector(p + "self_attn.q_proj.bias", rng.normal(0, 0.2, HEADS * HEAD_DIM)),
            "k": add_quantized(p + "self_attn.k_proj", KV_HEADS * HEAD_DIM, HIDDEN, 0.06),
            "k_bias": add_vector(p + "self_attn.k_proj.bias", rng.normal(0, 0.2, KV_HEADS * HEAD_DIM)),
            "v": add_quantized(p + "self_attn.v_proj", KV_HEADS * HEAD_DIM, HIDDEN, 0.1),
            "v_bias": add_vector(p + "self_attn.v_proj.bias", rng.normal(0, 0.1, KV_HEADS * HEAD_DIM)),
            "o": add_quantized(p + "self_attn.o_proj", HIDDEN, HEADS * HEAD_DIM, 0.1),
            "gate": add_quantized(p + "mlp.gate_proj", INTERMEDIATE, HIDDEN, 0.1),
            "up": add_quantized(p + "mlp.up_proj", INTERMEDIATE, HIDDEN, 0.1),
            # One matrix with 16-bit IEEE scales, the other type a model may carry.
            "down": add_quantized(p + "mlp.down_proj", HIDDEN, INTERMEDIATE, 0.06, "F16" if i == 1 else "BF16"),
        }
        weights["layers"].append(layer)
    weights["norm"] = add_vector("model.norm.weight", 1.0 + rng.normal(0, 0.1, HIDDEN))
    write_safetensors(os.path.join(model_dir, "model.safetensors"), tensors)

    # Expected values: logits at every position of a prompt, a greedy continuation with clear
    # margins, and tokenizer ids.
    prompt = [int(t) for t in rng.integers(0, added_ids["<|endoftext|>"], 12)]
    logits = forward(weights, np.array(prompt))
    # A prompt whose greedy answer never comes near a tie, so 8-bit activations
    # cannot change it.
    for candidate in ["Zasto je zena otisla?", "Cak i ovdje je kuca.", "Djak uci, a cevapi se peku.",
                      "Suma, sljiva, sesir.", "Ovo je kuca. Zena je tu."]:
        greedy_prompt = encode(candidate, ranks, vocab, added_ids)
        generated, margins = [], []
        for _ in range(8):
            step = forward(weights, np.array(greedy_prompt + generated))[-1]
            order = np.argsort(step)[::-1]
            margins.append(float(step[order[0]] - step[order[1]]))
            generated.append(int(order[0]))
        if min(margins) > 2.0:
            break
    else:
        raise SystemExit("no prompt with a clear, varied greedy answer")
    expected = {
        "prompt": prompt,
        "logits": [[round(float(v), 5) for v in row] for row in logits],
        "greedy_prompt": greedy_prompt,
        "greedy_tokens": generated,
        "greedy_margins": [round(m, 4) for m in margins],
        "tokenizer": [{"text": t, "ids": encode(t, ranks, vocab, added_ids)} for t in GOLDEN_TEXTS],
        "added_ids": added_ids,
    }
    with open(os.path.join(out_dir, "expected.json"), "w", encoding="utf-8") as f:
        json.dump(expected, f, ensure_ascii=False, indent=1)
    print("greedy margins", [round(m, 3) for m in margins], "logit std", float(logits.std()))


if __name__ == "__main__":
    main()
