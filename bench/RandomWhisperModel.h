#pragma once

// Writes Whisper model files with random weights and the real dimensions and weight types of the
// catalogue's six models. Trained models cannot be downloaded here; for timing, only the shapes
// and the quantisation matter. The files are in the ggml layout whisper.cpp reads: header, mel
// filters, vocabulary, then every tensor (2-D weights in the model's type, convolutions in 16-bit,
// biases, norms and positional embeddings in 32-bit, as whisper.cpp's own quantiser leaves them).

#include <ggml.h>

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QString>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace kelto::bench {

struct RandomModelShape {
    const char* id; // the catalogue entry it stands for
    int vocab, mels, audioState, audioHeads, audioLayers, textState, textHeads, textLayers;
    ggml_ftype ftype;
};

// The catalogue, in its order.
inline const std::vector<RandomModelShape>& catalogueShapes()
{
    static const std::vector<RandomModelShape> shapes = {
        {"ggml-base.en-q5_1", 51864, 80, 512, 8, 6, 512, 8, 6, GGML_FTYPE_MOSTLY_Q5_1},
        {"ggml-small.en-q5_1", 51864, 80, 768, 12, 12, 768, 12, 12, GGML_FTYPE_MOSTLY_Q5_1},
        {"ggml-medium.en-q5_0", 51864, 80, 1024, 16, 24, 1024, 16, 24, GGML_FTYPE_MOSTLY_Q5_0},
        {"ggml-large-v3-turbo-q5_0", 51866, 128, 1280, 20, 32, 1280, 20, 4, GGML_FTYPE_MOSTLY_Q5_0},
        {"ggml-large-v3-turbo-q8_0", 51866, 128, 1280, 20, 32, 1280, 20, 4, GGML_FTYPE_MOSTLY_Q8_0},
        {"ggml-large-v3-turbo", 51866, 128, 1280, 20, 32, 1280, 20, 4, GGML_FTYPE_MOSTLY_F16},
    };
    return shapes;
}

namespace detail {

inline ggml_type weightType(ggml_ftype ftype)
{
    switch (ftype) {
    case GGML_FTYPE_MOSTLY_Q5_0:
        return GGML_TYPE_Q5_0;
    case GGML_FTYPE_MOSTLY_Q5_1:
        return GGML_TYPE_Q5_1;
    case GGML_FTYPE_MOSTLY_Q8_0:
        return GGML_TYPE_Q8_0;
    default:
        return GGML_TYPE_F16;
    }
}

class Writer {
public:
    explicit Writer(QSaveFile& file) : file_(file) {}
    void i32(std::int32_t v) { bytes(&v, sizeof v); }
    void bytes(const void* data, std::size_t n)
    {
        ok_ = ok_ && file_.write(static_cast<const char*>(data), static_cast<qint64>(n)) == static_cast<qint64>(n);
    }
    bool ok() const { return ok_; }

private:
    QSaveFile& file_;
    bool ok_ = true;
};

// A pool of random rows in one type; tensors are filled by repeating it.
class RowPool {
public:
    RowPool(ggml_type type, int rowLength, std::mt19937& random) : type_(type), rowLength_(rowLength)
    {
        constexpr int kRows = 64;
        std::normal_distribution<float> weight(0.0f, 0.02f);
        std::vector<float> values(static_cast<std::size_t>(kRows) * rowLength);
        for (float& v : values)
            v = weight(random);
        rowBytes_ = ggml_row_size(type, rowLength);
        data_.resize(rowBytes_ * kRows);
        ggml_quantize_chunk(type, values.data(), data_.data(), 0, kRows, rowLength, nullptr);
    }
    void write(Writer& out, std::int64_t rows) const
    {
        const std::int64_t poolRows = static_cast<std::int64_t>(data_.size() / rowBytes_);
        for (std::int64_t r = 0; r < rows; r += poolRows)
            out.bytes(data_.data(), rowBytes_ * static_cast<std::size_t>(std::min(poolRows, rows - r)));
    }
    ggml_type type() const { return type_; }
    int rowLength() const { return rowLength_; }

private:
    ggml_type type_;
    int rowLength_;
    std::size_t rowBytes_ = 0;
    std::vector<char> data_;
};

} // namespace detail

// Writes `shape` to `path` (atomically). Returns false when the file could not be written.
inline bool writeRandomModel(const RandomModelShape& shape, const QString& path)
{
    using namespace detail;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    Writer out(file);
    std::mt19937 random(20240917u);

    out.i32(0x67676d6c); // "ggml"
    for (int v : {shape.vocab, 1500, shape.audioState, shape.audioHeads, shape.audioLayers, 448, shape.textState,
                  shape.textHeads, shape.textLayers, shape.mels})
        out.i32(v);
    // Quantised files carry the quantisation version in the thousands.
    out.i32(static_cast<std::int32_t>(shape.ftype) + (shape.ftype == GGML_FTYPE_MOSTLY_F16 ? 0 : 2000));

    // Mel filters: n_mel x 201 frequency bins.
    constexpr int kFftBins = 201;
    out.i32(shape.mels);
    out.i32(kFftBins);
    std::uniform_real_distribution<float> filter(0.0f, 0.01f);
    for (int i = 0; i < shape.mels * kFftBins; ++i) {
        const float v = filter(random);
        out.bytes(&v, sizeof v);
    }

    // The text tokens; whisper.cpp names the special tokens after them itself. The decoder looks
    // up the blank (" ", token 220 as in the real vocabulary) by its text.
    constexpr int kTextTokens = 50257;
    constexpr int kBlank = 220;
    out.i32(kTextTokens);
    for (int i = 0; i < kTextTokens; ++i) {
        const std::string token = i == kBlank ? std::string(" ") : " w" + std::to_string(i);
        out.i32(static_cast<std::int32_t>(token.size()));
        out.bytes(token.data(), token.size());
    }

    const ggml_type wtype = weightType(shape.ftype);
    std::vector<detail::RowPool> pools;
    const auto pool = [&](ggml_type type, int rowLength) -> const RowPool& {
        for (const RowPool& p : pools)
            if (p.type() == type && p.rowLength() == rowLength)
                return p;
        pools.emplace_back(type, rowLength, random);
        return pools.back();
    };
    const auto tensor = [&](const std::string& name, ggml_type type, std::vector<int> ne) {
        out.i32(static_cast<std::int32_t>(ne.size()));
        out.i32(static_cast<std::int32_t>(name.size()));
        out.i32(static_cast<std::int32_t>(type));
        std::int64_t rows = 1;
        for (std::size_t i = 0; i < ne.size(); ++i) {
            out.i32(ne[i]);
            if (i > 0)
                rows *= ne[i];
        }
        out.bytes(name.data(), name.size());
        pool(type, ne[0]).write(out, rows);
    };
    pools.reserve(16); // a handful of (type, row length) pairs: references stay valid

    const int as = shape.audioState, ts = shape.textState;
    tensor("encoder.positional_embedding", GGML_TYPE_F32, {as, 1500});
    tensor("encoder.conv1.weight", GGML_TYPE_F16, {3, shape.mels, as});
    tensor("encoder.conv1.bias", GGML_TYPE_F32, {1, as});
    tensor("encoder.conv2.weight", GGML_TYPE_F16, {3, as, as});
    tensor("encoder.conv2.bias", GGML_TYPE_F32, {1, as});
    for (int l = 0; l < shape.audioLayers; ++l) {
        const std::string p = "encoder.blocks." + std::to_string(l) + ".";
        tensor(p + "mlp_ln.weight", GGML_TYPE_F32, {as});
        tensor(p + "mlp_ln.bias", GGML_TYPE_F32, {as});
        tensor(p + "mlp.0.weight", wtype, {as, 4 * as});
        tensor(p + "mlp.0.bias", GGML_TYPE_F32, {4 * as});
        tensor(p + "mlp.2.weight", wtype, {4 * as, as});
        tensor(p + "mlp.2.bias", GGML_TYPE_F32, {as});
        tensor(p + "attn_ln.weight", GGML_TYPE_F32, {as});
        tensor(p + "attn_ln.bias", GGML_TYPE_F32, {as});
        tensor(p + "attn.query.weight", wtype, {as, as});
        tensor(p + "attn.query.bias", GGML_TYPE_F32, {as});
        tensor(p + "attn.key.weight", wtype, {as, as});
        tensor(p + "attn.value.weight", wtype, {as, as});
        tensor(p + "attn.value.bias", GGML_TYPE_F32, {as});
        tensor(p + "attn.out.weight", wtype, {as, as});
        tensor(p + "attn.out.bias", GGML_TYPE_F32, {as});
    }
    tensor("encoder.ln_post.weight", GGML_TYPE_F32, {as});
    tensor("encoder.ln_post.bias", GGML_TYPE_F32, {as});

    tensor("decoder.positional_embedding", GGML_TYPE_F32, {ts, 448});
    tensor("decoder.token_embedding.weight", wtype, {ts, shape.vocab});
    for (int l = 0; l < shape.textLayers; ++l) {
        const std::string p = "decoder.blocks." + std::to_string(l) + ".";
        for (const std::string attn : {"attn", "cross_attn"}) {
            tensor(p + attn + "_ln.weight", GGML_TYPE_F32, {ts});
            tensor(p + attn + "_ln.bias", GGML_TYPE_F32, {ts});
            tensor(p + attn + ".query.weight", wtype, {ts, ts});
            tensor(p + attn + ".query.bias", GGML_TYPE_F32, {ts});
            tensor(p + attn + ".key.weight", wtype, {ts, ts});
            tensor(p + attn + ".value.weight", wtype, {ts, ts});
            tensor(p + attn + ".value.bias", GGML_TYPE_F32, {ts});
            tensor(p + attn + ".out.weight", wtype, {ts, ts});
            tensor(p + attn + ".out.bias", GGML_TYPE_F32, {ts});
        }
        tensor(p + "mlp_ln.weight", GGML_TYPE_F32, {ts});
        tensor(p + "mlp_ln.bias", GGML_TYPE_F32, {ts});
        tensor(p + "mlp.0.weight", wtype, {ts, 4 * ts});
        tensor(p + "mlp.0.bias", GGML_TYPE_F32, {4 * ts});
        tensor(p + "mlp.2.weight", wtype, {4 * ts, ts});
        tensor(p + "mlp.2.bias", GGML_TYPE_F32, {ts});
    }
    tensor("decoder.ln.weight", GGML_TYPE_F32, {ts});
    tensor("decoder.ln.bias", GGML_TYPE_F32, {ts});
    return out.ok() && file.commit();
}

// The model file for `shape` in `folder`, written when missing.
inline QString randomModel(const RandomModelShape& shape, const QString& folder)
{
    const QString path = folder + QLatin1Char('/') + QLatin1String(shape.id) + QLatin1String("-random.bin");
    if (QFileInfo(path).isFile() || writeRandomModel(shape, path))
        return path;
    return {};
}

} // namespace kelto::bench
