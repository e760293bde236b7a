/*
 * Runs Layer 2 on threads of its own. load, unload and isLoaded share the model fields under
 * mutex_. Each load gets a thread that reports through finishLoad, where a generation number lets
 * only the latest load change those fields. correct queues jobs for one worker thread running
 * correctText, which chunks the text, sends each chunk as one chat through correctOnce with
 * stopRule judging every token, and trims each answer with cleanOutput.
 */
#include "engine/layer2_corrector.hpp"

#include "engine/layer2_chunker.hpp"
#include "engine/layer2_config.hpp"
#include "engine/unicode_text.hpp"
#include "platform/log/system_log.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

namespace tarnovel {

// State of one load, shared by its thread and by callers joining it. finished, model, error and
// waiters change only under mutex_, and the result stays here for a later load call.
struct Layer2Corrector::LoadTask {
    std::filesystem::path folder;
    std::uint64_t generation = 0;
    std::stop_source stop;
    bool finished = false;
    std::shared_ptr<Layer2Model> model;
    std::optional<LoadError> error;
    std::vector<LoadCompletion> waiters;
};

// Co-owned by the worker thread so it can still lock the queue after the corrector is gone; jobs
// run in queue order.
struct Layer2Corrector::WorkQueue {
    std::mutex mutex;
    std::condition_variable_any changed;
    std::deque<std::function<void()>> jobs;
};

namespace {

// Joins `thread`, or lets it finish on its own when it is the calling thread (the object is
// being destroyed by the last reference, dropped on one of its own threads).
void finish(std::jthread& thread)
{
    if (!thread.joinable())
        return;
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach();
    else
        thread.join();
}

std::filesystem::path normalized(const std::filesystem::path& folder)
{
    std::filesystem::path path = folder.lexically_normal();
    if (!path.has_filename() && path.has_parent_path() && path != path.root_path())
        path = path.parent_path();  // "models/x/" and "models/x" are one folder
    return path;
}

UChar32 firstScalar(std::string_view character)
{
    UChar32 c = U_SENTINEL;
    int32_t offset = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(character.data()), offset, static_cast<int32_t>(character.size()), c);
    return c;
}

}  // namespace

Layer2Corrector::LoadError Layer2Corrector::LoadError::missingModelDirectory(std::string path)
{
    const std::string description = "missingModelDirectory(" + path + ")";
    return LoadError(Kind::missingModelDirectory, std::move(path), description);
}

Layer2Corrector::LoadError Layer2Corrector::LoadError::runtimeFailure(std::string message)
{
    const std::string description = "runtimeFailure(" + message + ")";
    return LoadError(Kind::runtimeFailure, std::move(message), description);
}

Layer2Corrector::LoadError::LoadError(Kind kind, std::string detail, const std::string& description)
    : std::runtime_error(description), kind_(kind), detail_(std::move(detail))
{
}

Layer2Corrector::Layer2Corrector(std::shared_ptr<Layer2Runtime> runtime)
    : runtime_(std::move(runtime)), queue_(std::make_shared<WorkQueue>())
{
    // The thread captures the queue, not this, and workerLoop is static, so after a job ends the
    // worker touches nothing of the corrector.
    worker_ = std::jthread([queue = queue_](std::stop_token stop) { workerLoop(queue, stop); });
}

Layer2Corrector::~Layer2Corrector()
{
    // The stop request keeps the worker from taking another job. Unstarted jobs are taken out
    // under the lock and destroyed after it, so their completions are released without the queue
    // mutex held; those completions are never called.
    worker_.request_stop();
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(queue_->mutex);
        dropped.swap(queue_->jobs);
    }
    dropped.clear();
    finish(worker_);
    std::vector<std::jthread> loads;
    {
        // Load threads end in finishLoad, which locks mutex_, so they are joined only after the
        // lock is released.
        std::lock_guard lock(mutex_);
        if (loadTask_)
            loadTask_->stop.request_stop();
        loads = std::move(loadThreads_);
    }
    for (std::jthread& load : loads)
        finish(load);
}

bool Layer2Corrector::isLoaded(const std::filesystem::path& folder) const
{
    std::lock_guard lock(mutex_);
    return holds(normalized(folder));
}

bool Layer2Corrector::holds(const std::filesystem::path& directory) const
{
    // The held model must also be the one loaded from that folder: while another folder
    // loads, the earlier model stays in place but is not that folder's.
    return container_ != nullptr && loadedDirectory_ == directory && containerDirectory_ == directory;
}

void Layer2Corrector::load(const std::filesystem::path& folder, LoadCompletion done)
{
    // For a folder that is already held, joined, reused or missing, done is called before load
    // returns, on the calling thread; a started load calls done later on the load thread.
    const std::filesystem::path directory = normalized(folder);
    std::unique_lock lock(mutex_);
    if (holds(directory)) {
        lock.unlock();
        if (done)
            done(std::nullopt);
        return;
    }
    if (loadTask_ && loadedDirectory_ == directory) {
        // loadTask_ is the latest load, so a running load of the same folder is joined: done waits
        // among its waiters for finishLoad.
        if (!loadTask_->finished) {
            loadTask_->waiters.push_back(std::move(done));
            return;
        }
        // A finished load of this folder whose model was dropped meanwhile: take its result.
        std::optional<LoadError> error = loadTask_->error;
        if (!error) {
            container_ = loadTask_->model;
            containerDirectory_ = directory;
        }
        lock.unlock();
        if (done)
            done(error);
        return;
    }
    std::error_code ignored;
    if (!std::filesystem::exists(directory, ignored)) {
        lock.unlock();
        if (done)
            done(LoadError::missingModelDirectory(directory.string()));
        return;
    }

    auto task = std::make_shared<LoadTask>();
    task->folder = directory;
    // The new task becomes the latest. A running load of another folder goes on but can no longer
    // change the fields. Since loadedDirectory_ moves now, holds() is false for the old model
    // until this load ends.
    task->generation = ++loadGeneration_;
    task->waiters.push_back(std::move(done));
    loadTask_ = task;
    loadedDirectory_ = directory;
    // Loads are few (one per installed model and warm-up); their threads are joined at destruction.
    loadThreads_.emplace_back([this, task, runtime = runtime_](std::stop_token) {
        std::shared_ptr<Layer2Model> model;
        std::optional<LoadError> error;
        try {
            model = runtime->load(task->folder, task->stop.get_token());
            if (!model)
                error = LoadError::runtimeFailure("the runtime gave no model");
        } catch (const std::exception& failure) {
            error = LoadError::runtimeFailure(failure.what());
        }
        finishLoad(task, std::move(model), std::move(error));
    });
}

void Layer2Corrector::finishLoad(const std::shared_ptr<LoadTask>& task, std::shared_ptr<Layer2Model> model,
                                 std::optional<LoadError> error)
{
    std::vector<LoadCompletion> waiters;
    {
        std::lock_guard lock(mutex_);
        task->finished = true;
        task->model = model;
        task->error = error;
        // A load replaced by a load of another folder leaves the fields to that one.
        if (task->generation == loadGeneration_) {
            // A failed latest load clears loadTask_ and loadedDirectory_, so the next load of the
            // folder starts afresh instead of reusing the error; any earlier model stays in
            // container_.
            if (error) {
                loadTask_.reset();
                loadedDirectory_.reset();
            } else {
                container_ = std::move(model);
                containerDirectory_ = task->folder;
            }
        }
        // Waiters are called after the lock is released, so a completion may call load or isLoaded
        // again without deadlocking on mutex_.
        waiters = std::move(task->waiters);
    }
    // Not logged here: the caller that asked (the pipeline or the warm-up) logs it once.
    for (const LoadCompletion& waiter : waiters)
        if (waiter)
            waiter(error);
}

void Layer2Corrector::unload()
{
    std::lock_guard lock(mutex_);
    if (loadTask_)
        loadTask_->stop.request_stop();
    loadTask_.reset();
    container_.reset();
    containerDirectory_.reset();
    loadedDirectory_.reset();
}

void Layer2Corrector::correct(std::string text, std::stop_token stop, CorrectCompletion done)
{
    {
        std::lock_guard lock(queue_->mutex);
        // A running job may use this, because the destructor drops unstarted jobs and joins the
        // worker before the members go; done runs on the worker thread.
        queue_->jobs.push_back([this, text = std::move(text), stop = std::move(stop), done = std::move(done)] {
            std::string corrected = correctText(text, stop);
            if (done)
                done(std::move(corrected));
        });
    }
    queue_->changed.notify_one();
}

void Layer2Corrector::workerLoop(const std::shared_ptr<WorkQueue>& queue, std::stop_token stop)
{
    while (true) {
        std::function<void()> job;
        {
            std::unique_lock lock(queue->mutex);
            // wait returns false on a stop with the queue empty, and the second check makes a stop
            // win even with jobs queued. The job runs outside the lock, so correct can queue more
            // meanwhile.
            if (!queue->changed.wait(lock, stop, [&] { return !queue->jobs.empty(); }) || stop.stop_requested())
                return;
            job = std::move(queue->jobs.front());
            queue->jobs.pop_front();
        }
        job();
        job = nullptr;  // may release the corrector itself: only `queue` is used from here on
    }
}

std::string Layer2Corrector::correctText(const std::string& text, const std::stop_token& stop)
{
    const std::vector<std::string> chunks = Layer2Chunker::chunkLines(text, Layer2Config::chunkBudget);
    // A text that makes one chunk is sent whole, with its own layout intact; longer texts go chunk
    // by chunk, and the answers are joined by line feeds.
    if (chunks.size() < 2) {
        std::string answer = correctOnce(text, stop);
        // A chat cut short by the cancellation is no answer.
        return stop.stop_requested() ? text : answer;
    }
    std::string joined;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        // A cancellation between chunks gives back the original text, discarding the chunks
        // already corrected.
        if (stop.stop_requested())
            return text;
        if (i > 0)
            joined += '\n';
        joined += correctOnce(chunks[i], stop);
    }
    // The last chunk's chat may have been cut short by a cancellation during it.
    return stop.stop_requested() ? text : joined;
}

std::string Layer2Corrector::correctOnce(const std::string& chunk, const std::stop_token& stop)
{
    std::shared_ptr<Layer2Model> model;
    {
        std::lock_guard lock(mutex_);
        // The model is copied out under the lock and used outside it, so a long generation neither
        // blocks load and unload nor loses its model to unload.
        model = container_;
    }
    if (!model)
        return chunk;
    const std::vector<ChatMessage> chat = {{ChatRole::system, std::string(Layer2Config::systemPrompt)},
                                           {ChatRole::user, chunk}};
    std::string raw;
    try {
        raw = model->generate(
            chat, [&stop](std::span<const std::int32_t> generated) { return stopRule(generated, stop); }, stop);
    } catch (const std::exception& error) {
        SystemLog::write("[Tarnovel] Layer 2 inference failed: %s", error.what());
        return chunk;
    }
    // Lets cleanOutput drop lines the model adds: 'a\nb' gives 2, and an answer 'a\nb\nc' keeps
    // 'a\nb'.
    const int expectedLines = static_cast<int>(std::count(chunk.begin(), chunk.end(), '\n')) + 1;
    std::string cleaned = cleanOutput(raw, expectedLines);
    // The answers are the user's text: only their lengths reach the log.
    SystemLog::write("[Tarnovel] Layer 2 raw=%zu cleaned=%zu characters", UnicodeText::characterCount(raw),
                     UnicodeText::characterCount(cleaned));
    return cleaned;
}

GenerationStep Layer2Corrector::stopRule(std::span<const std::int32_t> generated, const std::stop_token& stop)
{
    // Cancellation comes first, and an empty span proceeds before back() is read. The cap stops
    // generation once 256 tokens exist.
    if (stop.stop_requested())
        return GenerationStep::stop;
    if (generated.empty())
        return GenerationStep::proceed;
    if (Layer2Config::stopTokenIDs().contains(generated.back()))
        return GenerationStep::stop;
    if (generated.size() >= static_cast<std::size_t>(Layer2Config::maxGeneratedTokens))
        return GenerationStep::stop;
    return GenerationStep::proceed;
}

std::string Layer2Corrector::cleanOutput(std::string_view raw, int expectedLines)
{
    std::string_view text = raw;
    for (const std::string_view marker : Layer2Config::artifactMarkers) {
        const std::size_t at = text.find(marker);
        if (at != std::string_view::npos)
            text = text.substr(0, at);
    }

    std::string s;
    int lines = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        const std::string_view piece = text.substr(start, end == std::string_view::npos ? end : end - start);
        // The count is checked before a line is added, so expectedLines of 0 or below gives the
        // empty string; an empty answer gives one empty line.
        if (lines >= std::max(expectedLines, 0))
            break;
        if (lines > 0)
            s += '\n';
        s += piece;
        ++lines;
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }

    std::vector<std::string_view> characters = UnicodeText::characters(s);
    std::size_t keep = characters.size();
    // Strips from the end only, one cluster at a time, until one is kept. It drops anything above
    // U+024F, anything ill-formed, and control characters such as a line feed. 'Žena 😊' loses the
    // emoji here and the space below; a closing '…' goes too.
    while (keep > 0) {
        const UChar32 c = firstScalar(characters[keep - 1]);
        if (c > 0x024F || c < 0 || u_charType(c) == U_CONTROL_CHAR)
            --keep;
        else
            break;
    }
    std::size_t first = 0;
    while (first < keep && UnicodeText::isWhitespace(characters[first]))
        ++first;
    while (keep > first && UnicodeText::isWhitespace(characters[keep - 1]))
        --keep;
    if (first >= keep)
        return {};
    const char* begin = characters[first].data();
    const char* end = characters[keep - 1].data() + characters[keep - 1].size();
    return std::string(begin, end);
}

}  // namespace tarnovel
