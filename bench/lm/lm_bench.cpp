// Speed and memory of the language-model runtime on random 4-bit weights of the real shape
// (or a tiny one with --quick), as ratios to the memory-bandwidth bound measured in the same
// run and to the figures a well-known CPU runtime reached on this kind of machine.
//
//   lm_bench [--quick] [--threads 8,2] [--repeats 3]
//
// It also measures how soon a pass over a long prompt returns once it is asked to stop.

#include "lm/qwen2_model.hpp"
#include "random_model.hpp"
#include "lm/thread_pool.hpp"
#include "lm/vector_math.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

using namespace tarnovel;

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Read bandwidth of a buffer of `bytes` with every thread of a pool, in bytes per second.
// The buffer stays allocated so the bandwidth can be measured right beside each run: the
// machines are shared, and what the rest of the machine takes changes from second to second.
class ReadBandwidth final {
public:
    explicit ReadBandwidth(std::size_t bytes) : memory_(bytes / sizeof(std::uint64_t))
    {
        for (std::size_t i = 0; i < memory_.size(); ++i)
            memory_[i] = i;
    }

    // The median of `passes` passes, after one that warms the workers.
    double measure(ThreadPool& pool, int passes)
    {
        const int blocks = pool.threadCount() * 16;
        const std::size_t perBlock = memory_.size() / static_cast<std::size_t>(blocks) / 8 * 8;
        std::vector<std::uint64_t> sinks(static_cast<std::size_t>(blocks));
        std::vector<double> rates;
        for (int r = 0; r < passes + 1; ++r) {
            const auto start = Clock::now();
            pool.run(blocks, [&](int block) {
                const std::uint64_t* p = memory_.data() + static_cast<std::size_t>(block) * perBlock;
                std::uint64_t lanes[8] = {};
                for (std::size_t i = 0; i < perBlock; i += 8)
                    for (int lane = 0; lane < 8; ++lane)
                        lanes[lane] ^= p[i + lane];
                std::uint64_t all = 0;
                for (const std::uint64_t lane : lanes)
                    all ^= lane;
                sinks[static_cast<std::size_t>(block)] = all;
            });
            if (r > 0)
                rates.push_back(static_cast<double>(perBlock * blocks * sizeof(std::uint64_t))
                                / seconds(Clock::now() - start));
        }
        for (const std::uint64_t s : sinks)
            sink_ ^= s;
        return median(rates);
    }

    ~ReadBandwidth()
    {
        if (sink_ == 42)  // keeps the reads
            std::puts("");
    }

private:
    std::vector<std::uint64_t> memory_;
    std::uint64_t sink_ = 0;
};

double residentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) * 1024.0;
    return 0.0;
}

struct Reference {
    double prefillTokensPerSecond;
    double decodeTokensPerSecond;
};

// What the well-known runtime reached on this kind of machine with a model of this shape.
Reference referenceFor(int threads)
{
    if (threads >= 8)
        return {433.0, 77.0};
    if (threads == 2)
        return {130.0, 34.0};
    return {0.0, 0.0};
}

}  // namespace

int main(int argc, char** argv)
{
    bool quick = false;
    int repeats = 3;
    std::vector<int> threadCounts;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quick") {
            quick = true;
        } else if (arg == "--repeats" && i + 1 < argc) {
            repeats = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--threads" && i + 1 < argc) {
            std::stringstream list(argv[++i]);
            std::string item;
            while (std::getline(list, item, ','))
                threadCounts.push_back(std::max(1, std::stoi(item)));
        } else {
            std::fprintf(stderr, "usage: lm_bench [--quick] [--threads 8,2] [--repeats 3]\n");
            return 2;
        }
    }
    const int processors = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    if (threadCounts.empty())
        threadCounts = quick ? std::vector<int>{2} : std::vector<int>{processors, 2};

    ModelConfig config;
    if (quick) {
        config.hiddenSize = 256, config.layerCount = 2, config.headCount = 4, config.kvHeadCount = 2;
        config.headDim = 64, config.intermediateSize = 512, config.vocabSize = 2048;
    } else {
        config.hiddenSize = 1536, config.layerCount = 28, config.headCount = 12, config.kvHeadCount = 2;
        config.headDim = 128, config.intermediateSize = 8960, config.vocabSize = 151936;
    }
    config.quantBits = 4, config.quantGroupSize = 64, config.ropeTheta = 1e6f;
    const int promptLength = quick ? 16 : 150;
    const int decodeSteps = quick ? 4 : 32;
    if (quick)
        repeats = 1;

    // In memory: a file in /dev/shm, unlinked as soon as it is mapped.
    const std::filesystem::path directory = std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    const auto path = directory / ("tarnovel-lm-bench-" + std::to_string(::getpid()) + ".safetensors");
    const auto writeStart = Clock::now();
    testing::writeRandomModel(config, path);
    const double residentBefore = residentBytes();
    auto weights = std::make_unique<SafetensorsFile>(path);
    std::filesystem::remove(path);
    const double fileBytes = static_cast<double>(weights->fileSize());
    Qwen2Model model(config, std::move(weights));
    std::printf("model: %d layers, hidden %d, vocabulary %d, %.0f MB of weights (written in %.1f s); kernels %s; "
                "%d processors\n",
                config.layerCount, config.hiddenSize, config.vocabSize, fileBytes / 1e6,
                seconds(Clock::now() - writeStart), QuantKernels::name(model.isa()), processors);

    std::mt19937 random(1);
    std::vector<std::int32_t> prompt(static_cast<std::size_t>(promptLength));
    for (auto& token : prompt)
        token = static_cast<std::int32_t>(random() % static_cast<unsigned>(config.vocabSize));

    // A prompt as long as the longest chunk of text the corrector sends, chat template included.
    const int longPromptLength = quick ? 2 * Qwen2Model::promptChunk + 8 : 400;
    const int stopTrials = quick ? 2 : 9;
    std::vector<std::int32_t> longPrompt(static_cast<std::size_t>(longPromptLength));
    for (auto& token : longPrompt)
        token = static_cast<std::int32_t>(random() % static_cast<unsigned>(config.vocabSize));

    // Each repeat's times are divided by the bound measured around that repeat (read
    // bandwidth just before and just after it); the ratios printed are the medians of these.
    struct Result {
        int threads;
        double prefillSeconds, decodeSeconds, bandwidth, prefillRatio, decodeRatio;
        double stopMedian, stopWorst;
    };
    std::vector<Result> results;
    double resident = 0.0;
    for (const int threads : threadCounts) {
        ThreadPool pool(threads);
        std::vector<double> prefill, decode, bandwidth, prefillRatio, decodeRatio;
        {
            ReadBandwidth probe(quick ? (64u << 20) : (1024u << 20));
            const int passes = quick ? 1 : 2;
            for (int r = 0; r < repeats + 1; ++r) {  // the first round warms pages and workers
                const double before = probe.measure(pool, passes);
                KvCache cache = model.newCache();
                auto start = Clock::now();
                std::vector<float> logits = model.forward(prompt, cache, pool);
                const double prefillTime = seconds(Clock::now() - start);
                start = Clock::now();
                for (int s = 0; s < decodeSteps; ++s) {
                    const std::int32_t next[] = {VectorMath::argmax(logits.data(), static_cast<int>(logits.size()))};
                    logits = model.forward(next, cache, pool);
                }
                const double decodeTime = seconds(Clock::now() - start) / decodeSteps;
                const double around = (before + probe.measure(pool, passes)) / 2.0;
                if (r > 0) {
                    prefill.push_back(prefillTime);
                    decode.push_back(decodeTime);
                    bandwidth.push_back(around);
                    prefillRatio.push_back(prefillTime / (fileBytes / around));
                    decodeRatio.push_back(decodeTime / (fileBytes / around));
                }
            }
        }  // the probe's buffer is freed before the model's memory is read
        resident = std::max(resident, residentBytes() - residentBefore);

        // Stop latency: passes over a long prompt, each stopped at another point of the pass;
        // the time from the stop request to the pass's return.
        std::vector<double> stopLatency;
        {
            KvCache cache = model.newCache();
            const auto start = Clock::now();
            model.forward(longPrompt, cache, pool);
            const auto pass = Clock::now() - start;
            for (int trial = 0; trial < stopTrials; ++trial) {
                std::stop_source stop;
                KvCache stopped = model.newCache();
                Clock::time_point returned;
                std::thread run([&] {
                    model.forward(longPrompt, stopped, pool, false, stop.get_token());
                    returned = Clock::now();
                });
                std::this_thread::sleep_for(pass * (2 * trial + 1) / (2 * stopTrials));
                const auto asked = Clock::now();
                stop.request_stop();
                run.join();
                stopLatency.push_back(std::max(0.0, seconds(returned - asked)));
            }
        }
        results.push_back({threads, median(prefill), median(decode), median(bandwidth), median(prefillRatio),
                           median(decodeRatio), median(stopLatency),
                           *std::max_element(stopLatency.begin(), stopLatency.end())});
    }

    for (const Result& r : results) {
        const Reference reference = referenceFor(r.threads);
        const double bound = fileBytes / r.bandwidth;
        std::printf("\n%d threads: read bandwidth %.1f GB/s, so %.2f ms per pass over the weights\n", r.threads,
                    r.bandwidth / 1e9, bound * 1e3);
        std::printf("  decode:  %.2f ms/token (%.1f tokens/s), %.2fx the bandwidth bound (target <= 1.35)",
                    r.decodeSeconds * 1e3, 1.0 / r.decodeSeconds, r.decodeRatio);
        if (reference.decodeTokensPerSecond > 0 && !quick)
            std::printf(", %.2fx the reference's %.0f tokens/s", 1.0 / r.decodeSeconds / reference.decodeTokensPerSecond,
                        reference.decodeTokensPerSecond);
        std::printf("\n  prefill: %d tokens in %.3f s (%.0f tokens/s), %.1fx the bandwidth bound", promptLength,
                    r.prefillSeconds, promptLength / r.prefillSeconds, r.prefillRatio);
        if (reference.prefillTokensPerSecond > 0 && !quick)
            std::printf(", %.2fx the reference's %.0f tokens/s",
                        promptLength / r.prefillSeconds / reference.prefillTokensPerSecond,
                        reference.prefillTokensPerSecond);
        // A stop waits at most for the layer it finds running: one layer of one chunk.
        const double chunkLayer = r.prefillSeconds / promptLength * std::min(Qwen2Model::promptChunk, longPromptLength)
                                  / config.layerCount;
        std::printf("\n  stop:    a %d-token prompt stopped at %d points of its pass: %.1f ms median, %.1f ms worst "
                    "from the request to the return (target < 50 ms); one layer of one %d-token chunk takes "
                    "%.1f ms here\n",
                    longPromptLength, stopTrials, r.stopMedian * 1e3, r.stopWorst * 1e3,
                    std::min(Qwen2Model::promptChunk, longPromptLength), chunkLayer * 1e3);
    }
    std::printf("\nresident memory of the loaded model: %.0f MB for %.0f MB of weights, %.3fx (target <= 1.10)\n",
                resident / 1e6, fileBytes / 1e6, resident / fileBytes);
    return 0;
}
