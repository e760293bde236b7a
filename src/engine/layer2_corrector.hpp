#pragma once

#include "engine/layer2_runtime.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tarnovel {

// Layer 2: asks the local language model to rewrite a text with its diacritics and je/ije
// restored, chunk by chunk, one chat per chunk. It owns the loaded model: loads it once per
// folder, keeps it warm, lets a second caller join a load that is running, and forgets it on
// `unload`. Calls return at once; their work runs on the corrector's own threads (one for
// corrections, so one chat at a time, and one per load), and completions are called there.
// Destroying the corrector drops corrections that have not started.
class Layer2Corrector final {
public:
    class LoadError final : public std::runtime_error {
    public:
        enum class Kind { missingModelDirectory, runtimeFailure };

        static LoadError missingModelDirectory(std::string path);
        static LoadError runtimeFailure(std::string message);

        Kind kind() const { return kind_; }
        const std::string& detail() const { return detail_; }  // the path, or the runtime's message

    private:
        LoadError(Kind kind, std::string detail, const std::string& description);
        Kind kind_;
        std::string detail_;
    };

    // Called once a load ends: no error on success.
    using LoadCompletion = std::function<void(const std::optional<LoadError>& error)>;
    using CorrectCompletion = std::function<void(std::string corrected)>;

    explicit Layer2Corrector(std::shared_ptr<Layer2Runtime> runtime = makeLocalLayer2Runtime());
    ~Layer2Corrector();
    Layer2Corrector(const Layer2Corrector&) = delete;
    Layer2Corrector& operator=(const Layer2Corrector&) = delete;

    // True when a model is held and it was loaded from `folder`.
    bool isLoaded(const std::filesystem::path& folder) const;

    // Loads the model of `folder` unless it is loaded already; joins a running load of the
    // same folder. A folder that does not exist fails with missingModelDirectory and leaves
    // everything as it was.
    void load(const std::filesystem::path& folder, LoadCompletion done);

    // Cancels a running load and forgets the model.
    void unload();

    // The corrected text; never fails: a chunk the model cannot answer stays as it was, and a
    // call cancelled through `stop` gives back `text` unchanged.
    void correct(std::string text, std::stop_token stop, CorrectCompletion done);

    // Cuts the answer at the first artifact marker, keeps at most `expectedLines` lines, drops
    // trailing characters beyond Latin Extended-B and control characters, trims white space.
    static std::string cleanOutput(std::string_view raw, int expectedLines);

    // After every generated token: stop when cancelled, at a stop id, or at the token cap.
    static GenerationStep stopRule(std::span<const std::int32_t> generated, const std::stop_token& stop);

private:
    struct LoadTask;

    void finishLoad(const std::shared_ptr<LoadTask>& task, std::shared_ptr<Layer2Model> model,
                    std::optional<LoadError> error);
    bool holds(const std::filesystem::path& directory) const;  // under mutex_
    std::string correctText(const std::string& text, const std::stop_token& stop);
    std::string correctOnce(const std::string& chunk, const std::stop_token& stop);
    struct WorkQueue;
    static void workerLoop(const std::shared_ptr<WorkQueue>& queue, std::stop_token stop);

    std::shared_ptr<Layer2Runtime> runtime_;

    mutable std::mutex mutex_;
    std::shared_ptr<Layer2Model> container_;
    std::shared_ptr<LoadTask> loadTask_;
    std::optional<std::filesystem::path> loadedDirectory_;
    std::optional<std::filesystem::path> containerDirectory_;  // the folder `container_` came from
    std::uint64_t loadGeneration_ = 0;  // counts loads started; a load's result applies only while it is the latest
    std::vector<std::jthread> loadThreads_;

    // Shared with the worker thread, which may outlive the object by a moment when the last
    // reference to it is dropped by a completion running on that thread.
    std::shared_ptr<WorkQueue> queue_;
    std::jthread worker_;
};

}  // namespace tarnovel
