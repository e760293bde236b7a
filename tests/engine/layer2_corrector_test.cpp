/*
 * Tests Layer2Corrector: the static cleanOutput and stopRule helpers, correction of chunked text
 * through a fake model, and loading through a fake runtime whose loads the test gates and
 * releases. FakeRuntime counts loads, blocks each gated load until it is released or stopped, and
 * keeps the models it hands out, so tests can script their answers and read the chats they
 * received. Layer2CorrectorTest builds a fresh corrector over that runtime for each test and turns
 * its callback-based load and correct into futures with timeouts. The last test checks the
 * corrector against the real runtime on a tiny model.
 */
#include "engine/layer2_config.hpp"
#include "engine/layer2_corrector.hpp"
#include "case_name.hpp"
#include "lm/lm_error.hpp"
#include "platform/log/system_log.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>

namespace tarnovel {
namespace {

using namespace std::chrono_literals;

// --- Cleaning and the stop rule -------------------------------------------------------------

struct CleanCase {
    const char* raw;
    // The line count of the chunk that was sent; the answer is cut to that many lines.
    int expectedLines;
    const char* cleaned;
};

class CleanOutputTest : public ::testing::TestWithParam<CleanCase> {};

TEST_P(CleanOutputTest, CleansTheAnswer)
{
    EXPECT_EQ(Layer2Corrector::cleanOutput(GetParam().raw, GetParam().expectedLines), GetParam().cleaned);
}

// The cases pin the cleaning steps. Text from the earliest chat or other marker onward is dropped,
// and the answer is cut to expectedLines lines. Surrounding white space and control characters are
// trimmed. Trailing emoji, an ellipsis or Cyrillic are stripped from the end, while a closing
// guillemet stays.
INSTANTIATE_TEST_SUITE_P(
    Cases, CleanOutputTest,
    ::testing::Values(
        CleanCase{"Čak i ovdje.<|im_end|>", 1, "Čak i ovdje."},
        CleanCase{"Prvi red\nDrugi red", 1, "Prvi red"},
        CleanCase{"Prvi red\nDrugi red\nTreći", 2, "Prvi red\nDrugi red"},
        CleanCase{"Prvi red\n", 2, "Prvi red"},  // the empty last line is trimmed away
        CleanCase{"kuća 😀", 1, "kuća"},
        CleanCase{"kraj…", 1, "kraj"},
        CleanCase{"ovo je тест", 1, "ovo je"},
        CleanCase{"da»", 1, "da»"},
        CleanCase{"тест je ovdje", 1, "тест je ovdje"},  // only the end is stripped
        CleanCase{"<|im_start|>assistant\nZašto", 2, ""},
        CleanCase{"Žena DERP otišla _Parms", 1, "Žena"},  // the earliest marker wins
        CleanCase{"a(IService)b<tag", 1, "a"},
        CleanCase{"  \t razmak \n", 2, "razmak"},
        CleanCase{"zvono\x07\x1b", 1, "zvono"},
        CleanCase{"", 1, ""},
        CleanCase{"ćevapi\u00a0", 1, "ćevapi"}),  // no-break space is white space
    [](const ::testing::TestParamInfo<CleanCase>& info) { return fixture::caseName(info, info.param.raw); });

// stopRule stops when the token is cancelled, when the last generated id is one of the eight stop
// ids, or once 256 tokens exist; 255 ordinary tokens still proceed.
TEST(Layer2StopRuleTest, StopsWhenCancelledAtAStopIdOrAtTheCap)
{
    std::stop_source running;
    std::stop_source cancelled;
    cancelled.request_stop();
    const std::vector<std::int32_t> none;
    EXPECT_EQ(Layer2Corrector::stopRule(none, running.get_token()), GenerationStep::proceed);
    EXPECT_EQ(Layer2Corrector::stopRule(none, cancelled.get_token()), GenerationStep::stop);
    for (const std::int32_t id : Layer2Config::stopTokenIDs()) {
        const std::vector<std::int32_t> generated = {5, id};
        EXPECT_EQ(Layer2Corrector::stopRule(generated, running.get_token()), GenerationStep::stop) << id;
    }
    EXPECT_EQ(Layer2Config::stopTokenIDs().size(), 8u);
    const std::vector<std::int32_t> ordinary = {151645, 7};  // a stop id before the last does not count
    EXPECT_EQ(Layer2Corrector::stopRule(ordinary, running.get_token()), GenerationStep::proceed);
    EXPECT_EQ(Layer2Corrector::stopRule(std::vector<std::int32_t>(255, 7), running.get_token()),
              GenerationStep::proceed);
    EXPECT_EQ(Layer2Corrector::stopRule(std::vector<std::int32_t>(256, 7), running.get_token()),
              GenerationStep::stop);
}

// --- A runtime whose loads and answers the tests control -------------------------------------

// Answers each chat through `answer`; generates tokens through the callback as a runtime would.
class FakeModel final : public Layer2Model {
public:
    explicit FakeModel(std::string name) : name(std::move(name)) {}

    // Records every chat under the lock, because the corrector calls this on its own thread while
    // tests read recordedChats. chat[1] is the user message, so the default reply name:text shows
    // which model answered which chunk.
    std::string generate(std::span<const ChatMessage> chat, const TokenCallback& onToken,
                         std::stop_token stop) override
    {
        {
            std::lock_guard lock(mutex);
            chats.emplace_back(chat.begin(), chat.end());
        }
        if (answer)
            return answer(chat[1].text, onToken, stop);
        return name + ":" + chat[1].text;
    }

    std::vector<std::vector<ChatMessage>> recordedChats()
    {
        std::lock_guard lock(mutex);
        return chats;
    }

    std::string name;
    // Set by a test to script replies, including throwing or driving onToken; when empty, the
    // default reply is used.
    std::function<std::string(const std::string& user, const TokenCallback&, std::stop_token)> answer;
    std::mutex mutex;
    std::vector<std::vector<ChatMessage>> chats;
};

// Each load waits until the test releases it (with a model or an error); a stop ends it with
// a cancellation unless `ignoreStop`.
class FakeRuntime final : public Layer2Runtime {
public:
    // Counts the load and wakes waitForLoads before it may block. When gated, it waits until the
    // folder's name is released or, unless ignoreStop is set, the stop is requested; the
    // stop_callback notifies changed so a stop wakes the wait. Leaving without a release throws a
    // cancellation, a name in failures throws a weights error, and otherwise a FakeModel named
    // after the folder is stored and returned.
    std::shared_ptr<Layer2Model> load(const std::filesystem::path& folder, std::stop_token stop) override
    {
        std::unique_lock lock(mutex);
        ++loads;
        const std::string name = folder.filename().string();
        started.notify_all();
        if (gated) {
            std::stop_callback wake(stop, [this] { changed.notify_all(); });
            changed.wait(lock, [&] { return released.contains(name) || (!ignoreStop && stop.stop_requested()); });
            if (!released.contains(name))
                throw LmError(LmErrorCode::cancelled, "loading stopped");
        }
        if (failures.contains(name))
            throw LmError(LmErrorCode::invalidWeights, "broken " + name);
        auto model = std::make_shared<FakeModel>(name);
        models[name] = model;
        return model;
    }

    // Lets a gated load of that folder name finish; a release given before the load starts lets it
    // pass at once.
    void release(const std::string& name)
    {
        std::lock_guard lock(mutex);
        released.insert(name);
        changed.notify_all();
    }

    // Waits up to five seconds for the total number of load calls to reach count, and fails the
    // test if it does not.
    void waitForLoads(int count)
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(started.wait_for(lock, 5s, [&] { return loads >= count; }));
    }

    int loadCount()
    {
        std::lock_guard lock(mutex);
        return loads;
    }

    // Returns the model last loaded under that name, or an empty pointer if there was none, since
    // operator[] inserts one.
    std::shared_ptr<FakeModel> model(const std::string& name)
    {
        std::lock_guard lock(mutex);
        return models[name];
    }

    // gated makes each load wait for release, ignoreStop keeps a gated load waiting through
    // cancellation, and failures names the folders whose load throws.
    bool gated = false;
    bool ignoreStop = false;
    std::set<std::string> failures;

private:
    std::mutex mutex;
    std::condition_variable started, changed;
    std::set<std::string> released;
    int loads = 0;
    std::map<std::string, std::shared_ptr<FakeModel>> models;
};

class Layer2CorrectorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The root joins the process id and the test name, so concurrent runs and different tests
        // use separate folders; a and b exist, and any other name is a missing folder.
        root_ = std::filesystem::temp_directory_path()
                / ("tarnovel-l2-" + std::to_string(::getpid()) + "-"
                   + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(root_ / "a");
        std::filesystem::create_directories(root_ / "b");
        runtime_ = std::make_shared<FakeRuntime>();
        corrector_ = std::make_unique<Layer2Corrector>(runtime_);
    }
    void TearDown() override
    {
        // The corrector is destroyed before its folders are removed.
        corrector_.reset();
        std::filesystem::remove_all(root_);
    }

    std::filesystem::path folder(const char* name) const { return root_ / name; }

    std::future<std::optional<Layer2Corrector::LoadError>> startLoad(const char* name)
    {
        // The promise is held by a shared_ptr captured in the callback, so it lives as long as the
        // callback does, wherever the corrector keeps it.
        auto promise = std::make_shared<std::promise<std::optional<Layer2Corrector::LoadError>>>();
        auto result = promise->get_future();
        corrector_->load(folder(name), [promise](const std::optional<Layer2Corrector::LoadError>& error) {
            promise->set_value(error);
        });
        return result;
    }

    std::optional<Layer2Corrector::LoadError> load(const char* name)
    {
        auto result = startLoad(name);
        // An empty optional means success; a load that is not done within five seconds is reported
        // as a failed expectation.
        EXPECT_EQ(result.wait_for(5s), std::future_status::ready);
        return result.get();
    }

    std::string correct(const std::string& text, std::stop_token stop = {})
    {
        std::promise<std::string> promise;
        auto result = promise.get_future();
        corrector_->correct(text, stop, [&promise](std::string corrected) { promise.set_value(std::move(corrected)); });
        EXPECT_EQ(result.wait_for(10s), std::future_status::ready);
        return result.get();
    }

    // Joins count copies of line with line feeds and none at the end; with 150-character lines,
    // two fit in a 400-character chunk and a third does not.
    static std::string lines(int count, const std::string& line)
    {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += (i ? "\n" : "") + line;
        return text;
    }

    std::filesystem::path root_;
    std::shared_ptr<FakeRuntime> runtime_;
    std::unique_ptr<Layer2Corrector> corrector_;
};

// --- Correcting ------------------------------------------------------------------------------

TEST_F(Layer2CorrectorTest, OneChunkIsSentAsItIsWithTheSystemPrompt)
{
    // load returns an empty optional on success, so ASSERT_FALSE means the folder loaded.
    ASSERT_FALSE(load("a"));
    EXPECT_EQ(correct("Zasto je zena otisla?"), "a:Zasto je zena otisla?");
    const auto chats = runtime_->model("a")->recordedChats();
    ASSERT_EQ(chats.size(), 1u);
    ASSERT_EQ(chats[0].size(), 2u);
    EXPECT_EQ(chats[0][0].role, ChatRole::system);
    // The chat is the fixed system prompt followed by the text, unchanged, as the user message.
    EXPECT_EQ(chats[0][0].text, "Correct Bosnian/Croatian/Serbian diacritics and je/ije. Output the corrected text only.");
    EXPECT_EQ(chats[0][1].role, ChatRole::user);
    EXPECT_EQ(chats[0][1].text, "Zasto je zena otisla?");
}

TEST_F(Layer2CorrectorTest, ChunksAreAnsweredInOrderAndJoinedByLineFeeds)
{
    ASSERT_FALSE(load("a"));
    const std::string line(150, 'x');  // two lines of 151 fit a chunk of 400, three do not
    const std::string text = lines(6, line);
    const std::string two = line + "\n" + line;
    // Each of the three chunks gets its own a: prefix from the default reply, and the answers are
    // joined by line feeds.
    EXPECT_EQ(correct(text), "a:" + two + "\na:" + two + "\na:" + two);
    EXPECT_EQ(runtime_->model("a")->recordedChats().size(), 3u);
}

TEST_F(Layer2CorrectorTest, AnswersAreCleanedAgainstTheChunksLineCount)
{
    ASSERT_FALSE(load("a"));
    runtime_->model("a")->answer = [](const std::string& user, const TokenCallback&, std::stop_token) {
        return user + "\nviška<|im_end|>";
    };
    // The chunk has two lines, so cleaning keeps the two echoed lines and drops the extra line and
    // the marker.
    EXPECT_EQ(correct("prvi\ndrugi"), "prvi\ndrugi");
}

TEST_F(Layer2CorrectorTest, WithoutAModelTheTextComesBackUnchangedAndNothingIsLogged)
{
    std::vector<std::string> logged;
    SystemLog::ScopedSink sink([&](std::string_view line) { logged.emplace_back(line); });
    // Six lines span several chunks; with nothing loaded, no chat is sent and nothing is logged.
    const std::string text = lines(6, std::string(150, 'y'));
    EXPECT_EQ(correct(text), text);
    EXPECT_TRUE(logged.empty());
}

TEST_F(Layer2CorrectorTest, AFailedChatKeepsItsChunkAndTheOthersGoOn)
{
    ASSERT_FALSE(load("a"));
    runtime_->model("a")->answer = [](const std::string& user, const TokenCallback&, std::stop_token) -> std::string {
        if (user.starts_with("2"))
            throw LmError(LmErrorCode::contextOverflow, "too long");
        return "ok";
    };
    std::vector<std::string> logged;
    SystemLog::ScopedSink sink([&](std::string_view line) { logged.emplace_back(line); });
    // Each 250-character line is a chunk of its own, since two with their line feed would make
    // 501. Only the second line begins with 2 and throws, so it comes back as it was while the
    // other two are replaced.
    const std::string second = "2" + std::string(249, 'b');
    const std::string text = std::string(250, 'a') + "\n" + second + "\n" + std::string(250, 'c');
    EXPECT_EQ(correct(text), "ok\n" + second + "\nok");
    ASSERT_FALSE(logged.empty());
    EXPECT_NE(std::find_if(logged.begin(), logged.end(),
                           [](const std::string& line) {
                               return line.starts_with("[Tarnovel] Layer 2 inference failed: ")
                                      && line.find("too long") != std::string::npos;
                           }),
              logged.end());
}

TEST_F(Layer2CorrectorTest, TheLogNamesLengthsButNotTheTexts)
{
    ASSERT_FALSE(load("a"));
    runtime_->model("a")->answer = [](const std::string&, const TokenCallback&, std::stop_token) {
        return std::string("Tajna rečenica.<|im_end|>");
    };
    std::vector<std::string> logged;
    SystemLog::ScopedSink sink([&](std::string_view line) { logged.emplace_back(line); });
    EXPECT_EQ(correct("Tajna recenica."), "Tajna rečenica.");
    ASSERT_EQ(logged.size(), 1u);
    // The counts are characters, not bytes: 15 characters of text plus the 10 of the marker make
    // raw=25, and cleaned=15; neither text appears in the log.
    EXPECT_EQ(logged[0], "[Tarnovel] Layer 2 raw=25 cleaned=15 characters");
}

TEST_F(Layer2CorrectorTest, CancellationBetweenChunksGivesBackTheWholeInput)
{
    ASSERT_FALSE(load("a"));
    std::stop_source stop;
    int chats = 0;
    // The second answer requests the stop, so the third chunk is never sent, and the whole input
    // is returned with both changed chunks discarded.
    runtime_->model("a")->answer = [&](const std::string&, const TokenCallback&, std::stop_token) {
        if (++chats == 2)
            stop.request_stop();
        return std::string("changed");
    };
    const std::string text = lines(6, std::string(150, 'z'));
    EXPECT_EQ(correct(text, stop.get_token()), text);
    EXPECT_EQ(chats, 2);  // the third chunk is never sent
}

TEST_F(Layer2CorrectorTest, ACancelledLastChatIsNotReturnedAsAnAnswer)
{
    ASSERT_FALSE(load("a"));
    for (const int chunks : {1, 3}) {
        SCOPED_TRACE(chunks);
        std::stop_source stop;
        int chats = 0;
        // For one chunk and for three, the last chat sees the stop arrive mid-generation: onToken
        // proceeds before the request and stops after it, and the partial answer is discarded so
        // the input comes back.
        runtime_->model("a")->answer = [&](const std::string& user, const TokenCallback& onToken,
                                           std::stop_token token) {
            if (++chats < chunks)
                return user;
            // The cancellation arrives while this chat generates: the stop rule ends it early.
            const std::vector<std::int32_t> generated = {1};
            EXPECT_EQ(onToken(generated), GenerationStep::proceed);
            stop.request_stop();
            EXPECT_TRUE(token.stop_requested());
            EXPECT_EQ(onToken(generated), GenerationStep::stop);
            return std::string("cut sh");
        };
        const std::string text = chunks == 1 ? "Kratko." : lines(6, std::string(150, 'q'));
        EXPECT_EQ(correct(text, stop.get_token()), text);
    }
}

TEST_F(Layer2CorrectorTest, GenerationIsCappedAt256Tokens)
{
    ASSERT_FALSE(load("a"));
    std::size_t generatedTokens = 0;
    // The fake keeps generating while onToken allows it; the corrector's callback must stop it at
    // 256 tokens, well before the fake's own limit of 10000.
    runtime_->model("a")->answer = [&](const std::string&, const TokenCallback& onToken, std::stop_token) {
        std::vector<std::int32_t> generated;
        do
            generated.push_back(42);
        while (onToken(generated) == GenerationStep::proceed && generated.size() < 10000);
        generatedTokens = generated.size();
        return std::string("x");
    };
    correct("tekst");
    EXPECT_EQ(generatedTokens, 256u);
}

// --- Loading ---------------------------------------------------------------------------------

TEST_F(Layer2CorrectorTest, LoadsOnceAndKeepsTheModel)
{
    // isLoaded treats a trailing separator as the same folder, and a second load of the loaded
    // folder reuses its model without another runtime load.
    EXPECT_FALSE(corrector_->isLoaded(folder("a")));
    ASSERT_FALSE(load("a"));
    EXPECT_TRUE(corrector_->isLoaded(folder("a")));
    EXPECT_TRUE(corrector_->isLoaded(folder("a") / ""));  // a trailing slash names the same folder
    EXPECT_FALSE(corrector_->isLoaded(folder("b")));
    ASSERT_FALSE(load("a"));
    EXPECT_EQ(runtime_->loadCount(), 1);
}

TEST_F(Layer2CorrectorTest, ConcurrentLoadsOfOneFolderShareOneLoad)
{
    // The second load starts while the gated first is still running, and it must join that load
    // rather than start its own, so both finish from a single runtime load.
    runtime_->gated = true;
    auto first = startLoad("a");
    runtime_->waitForLoads(1);
    auto second = startLoad("a");
    EXPECT_FALSE(corrector_->isLoaded(folder("a")));
    EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout);
    runtime_->release("a");
    EXPECT_FALSE(first.get());
    EXPECT_FALSE(second.get());
    EXPECT_EQ(runtime_->loadCount(), 1);
    EXPECT_TRUE(corrector_->isLoaded(folder("a")));
}

TEST_F(Layer2CorrectorTest, AFailedLoadFailsEveryJoinedCallerAndTheNextLoadStartsAfresh)
{
    // Both callers joined to the failed load get runtimeFailure with the runtime's message in the
    // detail; the failure is not kept, so the next load calls the runtime again.
    runtime_->gated = true;
    runtime_->failures = {"a"};
    auto first = startLoad("a");
    runtime_->waitForLoads(1);
    auto second = startLoad("a");
    runtime_->release("a");
    for (auto* result : {&first, &second}) {
        const auto error = result->get();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), Layer2Corrector::LoadError::Kind::runtimeFailure);
        EXPECT_NE(error->detail().find("broken a"), std::string::npos);
    }
    EXPECT_FALSE(corrector_->isLoaded(folder("a")));
    runtime_->failures.clear();
    ASSERT_FALSE(load("a"));
    EXPECT_EQ(runtime_->loadCount(), 2);
    EXPECT_TRUE(corrector_->isLoaded(folder("a")));
}

TEST_F(Layer2CorrectorTest, AMissingFolderFailsAndKeepsTheCurrentModel)
{
    ASSERT_FALSE(load("a"));
    // A folder that does not exist fails with its path as the detail, without a runtime load, and
    // the model from a stays in use.
    const auto error = load("missing");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Layer2Corrector::LoadError::Kind::missingModelDirectory);
    EXPECT_EQ(error->detail(), folder("missing").string());
    EXPECT_TRUE(corrector_->isLoaded(folder("a")));
    EXPECT_EQ(correct("tekst"), "a:tekst");
    EXPECT_EQ(runtime_->loadCount(), 1);
}

TEST_F(Layer2CorrectorTest, UnloadDuringALoadCancelsItAndClearsEverything)
{
    runtime_->gated = true;
    auto pending = startLoad("a");
    runtime_->waitForLoads(1);
    // unload stops the pending load through its stop token; the fake throws a cancellation, which
    // is reported as runtimeFailure, and correction afterwards passes the text through.
    corrector_->unload();
    const auto error = pending.get();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Layer2Corrector::LoadError::Kind::runtimeFailure);
    EXPECT_FALSE(corrector_->isLoaded(folder("a")));
    EXPECT_EQ(correct("tekst"), "tekst");
}

TEST_F(Layer2CorrectorTest, ALoadThatCompletesDespiteUnloadLeavesNoFolderLoaded)
{
    runtime_->gated = true;
    // With ignoreStop the load ends normally after unload, yet its model is not installed and its
    // caller sees no error; the next load of a needs a second runtime load.
    runtime_->ignoreStop = true;
    auto pending = startLoad("a");
    runtime_->waitForLoads(1);
    corrector_->unload();
    runtime_->release("a");
    EXPECT_FALSE(pending.get());
    EXPECT_FALSE(corrector_->isLoaded(folder("a")));
    EXPECT_FALSE(corrector_->isLoaded(folder("b")));
    runtime_->gated = false;
    ASSERT_FALSE(load("a"));  // a new load, not the finished one
    EXPECT_EQ(runtime_->loadCount(), 2);
    EXPECT_TRUE(corrector_->isLoaded(folder("a")));
}

TEST_F(Layer2CorrectorTest, ASupersededLoadNeverTakesOverTheModel)
{
    runtime_->gated = true;
    auto loadA = startLoad("a");
    runtime_->waitForLoads(1);
    // Starting b supersedes a while a is still loading.
    auto loadB = startLoad("b");
    runtime_->waitForLoads(2);
    // The earlier load ends first: its model is not kept, the later load is still running.
    runtime_->release("a");
    EXPECT_FALSE(loadA.get());
    EXPECT_FALSE(corrector_->isLoaded(folder("a")));
    EXPECT_FALSE(corrector_->isLoaded(folder("b")));
    // No model was installed before, so correction passes the text through until b finishes.
    EXPECT_EQ(correct("tekst"), "tekst");
    runtime_->release("b");
    EXPECT_FALSE(loadB.get());
    EXPECT_TRUE(corrector_->isLoaded(folder("b")));
    EXPECT_EQ(correct("tekst"), "b:tekst");
}

TEST_F(Layer2CorrectorTest, ALaterSupersededLoadEndingDoesNotReplaceTheCurrentModel)
{
    runtime_->gated = true;
    auto loadA = startLoad("a");
    runtime_->waitForLoads(1);
    auto loadB = startLoad("b");
    runtime_->waitForLoads(2);
    // Here the later load, b, finishes first and is installed; a ending afterwards must not
    // replace it.
    runtime_->release("b");
    EXPECT_FALSE(loadB.get());
    runtime_->release("a");
    EXPECT_FALSE(loadA.get());
    EXPECT_TRUE(corrector_->isLoaded(folder("b")));
    EXPECT_FALSE(corrector_->isLoaded(folder("a")));
    EXPECT_EQ(correct("tekst"), "b:tekst");
}

TEST_F(Layer2CorrectorTest, WhileAnotherFolderLoadsTheEarlierModelServesButIsNotThatFolders)
{
    // While b loads, a's model still answers, but isLoaded reports b only once b is installed, and
    // a second load of b joins the running one.
    ASSERT_FALSE(load("a"));
    runtime_->gated = true;
    auto loadB = startLoad("b");
    runtime_->waitForLoads(2);
    EXPECT_FALSE(corrector_->isLoaded(folder("b")));
    auto again = startLoad("b");  // joins instead of answering at once
    EXPECT_EQ(again.wait_for(50ms), std::future_status::timeout);
    EXPECT_EQ(correct("tekst"), "a:tekst");
    runtime_->release("b");
    EXPECT_FALSE(loadB.get());
    EXPECT_FALSE(again.get());
    EXPECT_EQ(runtime_->loadCount(), 2);
    EXPECT_TRUE(corrector_->isLoaded(folder("b")));
}

// The completion that holds the last reference destroys the corrector on the corrector's own
// thread; that must end cleanly (no self-join, nothing touched afterwards).
TEST(Layer2CorrectorLifetimeTest, ACompletionMayDropTheLastReference)
{
    // One folder serves both passes; it exists and the runtime is not gated, so the load succeeds.
    const auto folder = std::filesystem::temp_directory_path() / ("tarnovel-l2-life-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    for (const bool throughCorrect : {false, true}) {
        SCOPED_TRACE(throughCorrect ? "correct" : "load");
        auto runtime = std::make_shared<FakeRuntime>();
        auto corrector = std::make_shared<Layer2Corrector>(runtime);
        const std::weak_ptr<Layer2Corrector> watch = corrector;
        std::promise<void> called;
        if (throughCorrect) {
            Layer2Corrector& self = *corrector;
            // The callback holds the only shared_ptr, so destroying the callback destroys the
            // corrector, on the corrector's own thread.
            self.correct("tekst", {}, [keep = std::move(corrector), &called](std::string) mutable {
                called.set_value();
            });
        } else {
            Layer2Corrector& self = *corrector;
            self.load(folder, [keep = std::move(corrector), &called](const std::optional<Layer2Corrector::LoadError>&) {
                called.set_value();
            });
        }
        called.get_future().wait();
        // Destruction may come after the callback returns, so wait up to five seconds for the weak
        // pointer to expire.
        for (int i = 0; i < 500 && !watch.expired(); ++i)
            std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(watch.expired());
    }
    std::filesystem::remove_all(folder);
}

// --- Over the real runtime and the tiny model --------------------------------------------------

TEST(Layer2CorrectorModelTest, CorrectsThroughTheLocalRuntime)
{
    // A default-constructed corrector is run here on the tiny model fixture from the source tree.
    const auto folder = std::filesystem::path(TARNOVEL_SOURCE_DIR) / "tests/lm/fixture/tiny_model";
    Layer2Corrector corrector;
    std::promise<std::optional<Layer2Corrector::LoadError>> loaded;
    corrector.load(folder, [&](const std::optional<Layer2Corrector::LoadError>& error) { loaded.set_value(error); });
    ASSERT_FALSE(loaded.get_future().get());
    ASSERT_TRUE(corrector.isLoaded(folder));

    const std::string text = "Zasto je zena otisla?";
    std::promise<std::string> corrected;
    corrector.correct(text, {}, [&](std::string answer) { corrected.set_value(std::move(answer)); });
    const std::string answer = corrected.get_future().get();

    // The same chat straight through the runtime, under the same stop rule.
    const auto model = LanguageModel::load(folder, {}, 2);
    // The same system prompt and text the corrector sends, answered under the stop rule with a
    // stop that never fires and cleaned for one line, must equal the corrector's answer.
    const std::vector<ChatMessage> chat = {{ChatRole::system, std::string(Layer2Config::systemPrompt)},
                                           {ChatRole::user, text}};
    std::stop_source never;
    const GenerationResult direct = model->respond(chat, [&](std::span<const std::int32_t> generated) {
        return Layer2Corrector::stopRule(generated, never.get_token());
    });
    EXPECT_EQ(answer, Layer2Corrector::cleanOutput(direct.text, 1));
    // The stop rule's 256-token cap bounds the direct generation as well.
    EXPECT_LE(direct.tokens.size(), 256u);
}

}  // namespace
}  // namespace tarnovel
