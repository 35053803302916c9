/*
 * Computes Whisper encoder output and decoder logits directly from named tensors in a
 * SafetensorsFile. The path runs from a mel matrix through encode to one row per two frames, and
 * decode then takes those rows with the token ids. Both stack layers of attention and feed-forward
 * steps over the same helpers, adding each result back onto the row it came from. Tensors are
 * loaded anew inside each call and layer, so nothing is kept between calls and a caller passes
 * results on itself.
 */
#pragma once

// A plain-loop Whisper reference used to check the runtime: double precision,
// no BLAS, no cache (every decoder step recomputes the whole token sequence).

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/ml/safetensors_file.h"

namespace murmelo::reference {

using Vector = std::vector<double>;
using Matrix = std::vector<Vector>;  // rows

// Widens the values to double and drops the tensor's shape, so callers work out dimensions from
// vector lengths, such as the width from a bias.
inline Vector load(const SafetensorsFile& file, const std::string& name) {
    const auto values = file.floats(name);
    return Vector(values.begin(), values.end());
}

// The weight is flat and row-major, [out][in], with `in` taken from x, so x must match the
// weight's columns. With in = 3, y[1] uses weight[3] to weight[5]. A null bias counts as zero.
inline Vector linear(const Vector& weight, const Vector* bias, const Vector& x, int out) {
    const std::size_t in = x.size();
    Vector y(static_cast<std::size_t>(out));
    for (std::size_t o = 0; o < y.size(); ++o) {
        double sum = bias ? (*bias)[o] : 0.0;
        for (std::size_t i = 0; i < in; ++i) sum += weight[o * in + i] * x[i];
        y[o] = sum;
    }
    return y;
}

// Divides by n, not n - 1, and the small term under the root keeps a constant vector from dividing
// by zero. For [1, 3] the mean is 2 and the variance 1, giving about [-1, 1] before gamma and
// beta.
inline Vector layerNorm(const Vector& x, const Vector& gamma, const Vector& beta) {
    double mean = 0, variance = 0;
    for (double v : x) mean += v;
    mean /= static_cast<double>(x.size());
    for (double v : x) variance += (v - mean) * (v - mean);
    variance /= static_cast<double>(x.size());
    Vector y(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) y[i] = (x[i] - mean) / std::sqrt(variance + 1e-5) * gamma[i] + beta[i];
    return y;
}

// This is the exact erf form; the tanh approximation would give slightly different numbers.
inline double gelu(double v) { return 0.5 * v * (1.0 + std::erf(v / std::sqrt(2.0))); }

// Subtracting the maximum makes the largest exponent 0, so large scores cannot overflow and the
// sum is at least 1: [1000, 1000] becomes [0.5, 0.5]. The vector must not be empty, because x[0]
// is read first.
inline void softmax(Vector& x) {
    double maximum = x[0];
    for (double v : x) maximum = std::max(maximum, v);
    double sum = 0;
    for (double& v : x) sum += (v = std::exp(v - maximum));
    for (double& v : x) v /= sum;
}

// The key projection has no bias here, so callers pass nullptr to linear for it.
struct Attention {
    Vector qw, qb, kw, vw, vb, ow, ob;
    Attention(const SafetensorsFile& f, const std::string& p)
        : qw(load(f, p + ".q_proj.weight")), qb(load(f, p + ".q_proj.bias")), kw(load(f, p + ".k_proj.weight")),
          vw(load(f, p + ".v_proj.weight")), vb(load(f, p + ".v_proj.bias")), ow(load(f, p + ".out_proj.weight")),
          ob(load(f, p + ".out_proj.bias")) {}
};

struct Norm {
    Vector g, b;
    Norm(const SafetensorsFile& f, const std::string& p) : g(load(f, p + ".weight")), b(load(f, p + ".bias")) {}
    Vector operator()(const Vector& x) const { return layerNorm(x, g, b); }
};

struct Mlp {
    Vector w1, b1, w2, b2;
    Mlp(const SafetensorsFile& f, const std::string& p)
        : w1(load(f, p + ".fc1.weight")), b1(load(f, p + ".fc1.bias")), w2(load(f, p + ".fc2.weight")),
          b2(load(f, p + ".fc2.bias")) {}
    Vector operator()(const Vector& x) const {
        // The hidden size comes from the length of the first bias, so it needs no parameter.
        Vector h = linear(w1, &b1, x, static_cast<int>(b1.size()));
        for (double& v : h) v = gelu(v);
        return linear(w2, &b2, h, static_cast<int>(b2.size()));
    }
};

// Attention of one query over rows of keys and values; optionally returns the
// weights of every head.
inline Vector attend(const Vector& q, const Matrix& keys, const Matrix& values, int heads,
                     std::vector<Vector>* headWeights = nullptr) {
    const std::size_t width = q.size();
    // Each head works on its own slice: width 8 with 2 heads gives slices 0..3 and 4..7. The width
    // must be a multiple of heads, or the remaining components of `out` stay zero.
    const std::size_t headWidth = width / static_cast<std::size_t>(heads);
    Vector out(width, 0.0);
    for (std::size_t h = 0; h < static_cast<std::size_t>(heads); ++h) {
        Vector scores(keys.size());
        for (std::size_t j = 0; j < keys.size(); ++j) {
            double dot = 0;
            for (std::size_t c = 0; c < headWidth; ++c) dot += q[h * headWidth + c] * keys[j][h * headWidth + c];
            scores[j] = dot / std::sqrt(static_cast<double>(headWidth));
        }
        softmax(scores);
        for (std::size_t j = 0; j < keys.size(); ++j)
            for (std::size_t c = 0; c < headWidth; ++c) out[h * headWidth + c] += scores[j] * values[j][h * headWidth + c];
        // Pushed after softmax and in head order, so entry h belongs to head h only if the
        // caller's vector started empty.
        if (headWeights) headWeights->push_back(scores);
    }
    return out;
}

// Encoder: mel [melBins][frames] -> output [frames / 2][width].
inline Matrix encode(const SafetensorsFile& f, const Matrix& mel, int layers, int heads) {
    const Vector w1 = load(f, "encoder.conv1.weight"), b1 = load(f, "encoder.conv1.bias");
    const Vector w2 = load(f, "encoder.conv2.weight"), b2 = load(f, "encoder.conv2.bias");
    const Vector positions = load(f, "encoder.embed_positions.weight");
    const std::size_t width = b1.size(), melBins = mel.size(), frames = mel[0].size();
    Matrix y1(frames, Vector(width));
    for (std::size_t t = 0; t < frames; ++t)
        for (std::size_t o = 0; o < width; ++o) {
            double sum = b1[o];
            for (std::size_t c = 0; c < melBins; ++c)
                for (std::size_t j = 0; j < 3; ++j) {
                    // Kernel of three centred on t, with zero padding. The index is signed so that
                    // t = 0, j = 0 gives -1 and is skipped instead of wrapping around.
                    const long source = static_cast<long>(t + j) - 1;
                    if (source >= 0 && source < static_cast<long>(frames)) sum += w1[(o * melBins + c) * 3 + j] * mel[c][static_cast<std::size_t>(source)];
                }
            y1[t][o] = gelu(sum);
        }
    // The second convolution moves two frames per output row, so 3000 frames become 1500 rows; an
    // odd count rounds down.
    const std::size_t outFrames = frames / 2;
    Matrix x(outFrames, Vector(width));
    for (std::size_t t = 0; t < outFrames; ++t)
        for (std::size_t o = 0; o < width; ++o) {
            double sum = b2[o];
            for (std::size_t c = 0; c < width; ++c)
                for (std::size_t j = 0; j < 3; ++j) {
                    const long source = static_cast<long>(2 * t + j) - 1;
                    if (source >= 0 && source < static_cast<long>(frames)) sum += w2[(o * width + c) * 3 + j] * y1[static_cast<std::size_t>(source)][c];
                }
            x[t][o] = gelu(sum) + positions[t * width + o];
        }
    for (int l = 0; l < layers; ++l) {
        const std::string p = "encoder.layers." + std::to_string(l);
        const Norm n1(f, p + ".self_attn_layer_norm"), n2(f, p + ".final_layer_norm");
        const Attention a(f, p + ".self_attn");
        const Mlp mlp(f, p);
        // Queries, keys and values of all rows are taken before the next loop changes x, since
        // every row attends to every other row's state from before this layer.
        Matrix q(outFrames), k(outFrames), v(outFrames);
        for (std::size_t t = 0; t < outFrames; ++t) {
            const Vector h = n1(x[t]);
            q[t] = linear(a.qw, &a.qb, h, static_cast<int>(width));
            k[t] = linear(a.kw, nullptr, h, static_cast<int>(width));
            v[t] = linear(a.vw, &a.vb, h, static_cast<int>(width));
        }
        for (std::size_t t = 0; t < outFrames; ++t) {
            const Vector o = linear(a.ow, &a.ob, attend(q[t], k, v, heads), static_cast<int>(width));
            for (std::size_t c = 0; c < width; ++c) x[t][c] += o[c];
            // Normalizes x[t] with the attention result already added, so this must follow the
            // line above.
            const Vector m = mlp(n2(x[t]));
            for (std::size_t c = 0; c < width; ++c) x[t][c] += m[c];
        }
    }
    const Norm post(f, "encoder.layer_norm");
    for (auto& row : x) row = post(row);
    return x;
}

struct DecoderStep {
    Vector logits;
    Vector alignment;                 // averaged cross-attention weights of the alignment heads
    std::vector<Vector> keys, values;  // per layer: this position's self-attention key and value
};

// Decodes the whole token sequence from scratch and answers the last position.
// `prefix` (per layer, per position) replaces the self-attention keys and values
// of the first positions, as a cache prefill does.
struct PrefixCache {
    std::vector<Matrix> keys, values;  // [layer][position][width]
};

inline DecoderStep decode(const SafetensorsFile& f, const Matrix& encoder /*[frames][width]*/, const std::vector<int>& tokens,
                          int layers, int heads, const std::vector<std::pair<int, int>>& alignmentHeads,
                          const PrefixCache* prefix = nullptr) {
    const Vector embedding = load(f, "decoder.embed_tokens.weight"), positions = load(f, "decoder.embed_positions.weight");
    const std::size_t width = encoder[0].size();
    const std::size_t n = tokens.size();
    // Read from layer 0 only; the other layers must hold at least as many of the positions used.
    const std::size_t prefixLength = prefix ? prefix->keys[0].size() : 0;
    Matrix x(n, Vector(width));
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t c = 0; c < width; ++c)
            x[i][c] = embedding[static_cast<std::size_t>(tokens[i]) * width + c] + positions[i * width + c];
    DecoderStep step;
    for (int l = 0; l < layers; ++l) {
        const std::string p = "decoder.layers." + std::to_string(l);
        const Norm n1(f, p + ".self_attn_layer_norm"), n2(f, p + ".encoder_attn_layer_norm"), n3(f, p + ".final_layer_norm");
        const Attention self(f, p + ".self_attn"), cross(f, p + ".encoder_attn");
        const Mlp mlp(f, p);
        Matrix q(n), k(n), v(n);
        for (std::size_t i = 0; i < n; ++i) {
            const Vector h = n1(x[i]);
            q[i] = linear(self.qw, &self.qb, h, static_cast<int>(width));
            k[i] = linear(self.kw, nullptr, h, static_cast<int>(width));
            v[i] = linear(self.vw, &self.vb, h, static_cast<int>(width));
            // Later positions see a prefix position only through its key and value, so replacing
            // these two cuts off whatever was computed for it. With a prefix of 3 and 5 tokens,
            // positions 0 to 2 are replaced and 3 and 4 keep their own.
            if (i < prefixLength) {
                k[i] = prefix->keys[static_cast<std::size_t>(l)][i];
                v[i] = prefix->values[static_cast<std::size_t>(l)][i];
            }
        }
        // Taken after the replacement above, in the row form that PrefixCache holds per layer and
        // position.
        step.keys.push_back(k[n - 1]);
        step.values.push_back(v[n - 1]);
        // The encoder rows do not change between layers, but each layer projects them with its own
        // weights; all token positions then share the result.
        Matrix crossKeys(encoder.size()), crossValues(encoder.size());
        for (std::size_t t = 0; t < encoder.size(); ++t) {
            crossKeys[t] = linear(cross.kw, nullptr, encoder[t], static_cast<int>(width));
            crossValues[t] = linear(cross.vw, &cross.vb, encoder[t], static_cast<int>(width));
        }
        for (std::size_t i = 0; i < n; ++i) {
            // Position i sees only rows 0 to i, which takes the place of a causal mask. The rows
            // were computed before this loop, so updating x[i] does not alter them.
            const Matrix causalK(k.begin(), k.begin() + static_cast<std::ptrdiff_t>(i + 1));
            const Matrix causalV(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(i + 1));
            const Vector o = linear(self.ow, &self.ob, attend(q[i], causalK, causalV, heads), static_cast<int>(width));
            for (std::size_t c = 0; c < width; ++c) x[i][c] += o[c];
            const Vector cq = linear(cross.qw, &cross.qb, n2(x[i]), static_cast<int>(width));
            // Fresh for each position, so that the index below is the head number.
            std::vector<Vector> weights;
            const Vector co = linear(cross.ow, &cross.ob, attend(cq, crossKeys, crossValues, heads, &weights), static_cast<int>(width));
            if (i == n - 1) {
                for (const auto& [layer, head] : alignmentHeads) {
                    if (layer != l) continue;
                    // Sized on the first match, so the alignment stays empty if no pair names a
                    // layer that runs.
                    if (step.alignment.empty()) step.alignment.assign(encoder.size(), 0.0);
                    // Dividing by the number of all pairs, across layers, builds the mean step by
                    // step: two pairs in different layers add half of their weights each.
                    for (std::size_t t = 0; t < encoder.size(); ++t)
                        step.alignment[t] += weights[static_cast<std::size_t>(head)][t] / static_cast<double>(alignmentHeads.size());
                }
            }
            for (std::size_t c = 0; c < width; ++c) x[i][c] += co[c];
            const Vector m = mlp(n3(x[i]));
            for (std::size_t c = 0; c < width; ++c) x[i][c] += m[c];
        }
    }
    const Norm final(f, "decoder.layer_norm");
    const Vector last = final(x[n - 1]);
    // The token embedding also serves as the output projection, without bias, so each logit is the
    // dot product of the last state with that token's row. 12 values at width 4 mean 3 tokens.
    const std::size_t vocabulary = embedding.size() / width;
    step.logits = linear(embedding, nullptr, last, static_cast<int>(vocabulary));
    return step;
}

}  // namespace murmelo::reference
