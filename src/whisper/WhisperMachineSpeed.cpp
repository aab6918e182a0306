/*
 * Times one quantised matrix product on a chosen ggml backend and returns the fastest run in
 * seconds. The backend is opened first, the tensors are described without data, the backend
 * allocates them, and generated weights and activations are uploaded before the same graph is
 * computed several times. A failure at any checked step gives an absent result. The owning
 * pointers release the buffer, then the context, then the backend, on every return.
 */
#include "whisper/WhisperMachineSpeed.h"

#include "whisper/WhisperBackends.h"

#include <ggml-alloc.h>
#include <ggml-backend.h>
#include <ggml.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <vector>

namespace kelto::WhisperMachineSpeed {

namespace {

constexpr int kInner = 1024;   // weight row length (a medium model's width)
constexpr int kOutputs = 4096; // weight rows (its feed-forward width)
constexpr int kColumns = 512;  // activations: a 10 s window's fitted encoder context
constexpr int kRuns = 3;

struct BackendFree {
    void operator()(ggml_backend_t b) const { ggml_backend_free(b); }
};
struct ContextFree {
    void operator()(ggml_context* c) const { ggml_free(c); }
};
struct BufferFree {
    void operator()(ggml_backend_buffer_t b) const { ggml_backend_buffer_free(b); }
};

// The caller owns the result. A named device that is not registered gives null instead of the
// processor, so a time is not credited to the wrong device.
ggml_backend_t startBackend(const QString& gpuDevice, int threads)
{
    if (!gpuDevice.isEmpty()) {
        ggml_backend_dev_t device = ggml_backend_dev_by_name(gpuDevice.toUtf8().constData());
        return device ? ggml_backend_dev_init(device, nullptr) : nullptr;
    }
    ggml_backend_t backend = ggml_backend_init_by_type(GGML_BACKEND_DEVICE_TYPE_CPU, nullptr);
    if (!backend)
        return nullptr;
    // The thread setter is not part of the generic backend interface, so it is looked up by name
    // and skipped if the backend lacks it. Counts below 1 become 1.
    ggml_backend_reg_t reg = ggml_backend_dev_backend_reg(ggml_backend_get_device(backend));
    if (auto setThreads = reinterpret_cast<ggml_backend_set_n_threads_t>(
            ggml_backend_reg_get_proc_address(reg, "ggml_backend_set_n_threads")))
        setThreads(backend, std::max(1, threads));
    return backend;
}

} // namespace

std::optional<double> measure(const QString& gpuDevice, int threads)
{
    if (!WhisperBackends::ensureProcessor())
        return std::nullopt;
    std::unique_ptr<ggml_backend, BackendFree> backend(startBackend(gpuDevice, threads));
    if (!backend)
        return std::nullopt;

    // The last field turns allocation off: the context holds only descriptions of the tensors and
    // the graph, and the data lives in the backend's buffer.
    const ggml_init_params params = {ggml_tensor_overhead() * 8 + ggml_graph_overhead(), nullptr, true};
    std::unique_ptr<ggml_context, ContextFree> context(ggml_init(params));
    if (!context)
        return std::nullopt;
    // ggml multiplies along the shared first dimension, so 1024 x 4096 weights and 1024 x 512
    // activations give a 4096 x 512 result.
    ggml_tensor* weights = ggml_new_tensor_2d(context.get(), GGML_TYPE_Q5_0, kInner, kOutputs);
    ggml_tensor* input = ggml_new_tensor_2d(context.get(), GGML_TYPE_F32, kInner, kColumns);
    ggml_tensor* output = ggml_mul_mat(context.get(), weights, input);
    std::unique_ptr<ggml_backend_buffer, BufferFree> buffer(
        ggml_backend_alloc_ctx_tensors(context.get(), backend.get()));
    if (!buffer)
        return std::nullopt;

    // The fixed seed makes repeated measurements multiply the same numbers.
    std::mt19937 random(7);
    std::normal_distribution<float> value(0.0f, 0.02f);
    std::vector<float> values(static_cast<std::size_t>(kInner) * kOutputs);
    for (float& v : values)
        v = value(random);
    std::vector<char> quantised(ggml_nbytes(weights));
    ggml_quantize_chunk(GGML_TYPE_Q5_0, values.data(), quantised.data(), 0, kOutputs, kInner, nullptr);
    ggml_backend_tensor_set(weights, quantised.data(), 0, quantised.size());
    // Keeps the first 1024 * 512 = 524288 of the 4194304 values as activations; they are already
    // quantised into the weights.
    values.resize(static_cast<std::size_t>(kInner) * kColumns);
    ggml_backend_tensor_set(input, values.data(), 0, values.size() * sizeof(float));

    ggml_cgraph* graph = ggml_new_graph(context.get());
    ggml_build_forward_expand(graph, output);
    if (ggml_backend_graph_compute(backend.get(), graph) != GGML_STATUS_SUCCESS) // warm-up
        return std::nullopt;
    // The minimum discards runs that other work on the machine slowed down.
    double best = 0;
    for (int run = 0; run < kRuns; ++run) {
        const auto start = std::chrono::steady_clock::now();
        if (ggml_backend_graph_compute(backend.get(), graph) != GGML_STATUS_SUCCESS)
            return std::nullopt;
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = run == 0 ? took : std::min(best, took);
    }
    return best;
}

} // namespace kelto::WhisperMachineSpeed
