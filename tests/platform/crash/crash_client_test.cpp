/*
 * Drives a started CrashClient against a LoopbackEndpoint and checks what reaches it: the request
 * line, headers and exact envelope body, how scope tags, the breadcrumb ring and the
 * beforeBreadcrumb and beforeSend hooks shape the event, and which envelopes stay on disk when the
 * endpoint hangs, answers with an error status or refuses connections. optionsFor pins the clock
 * and the event ids so bodies can be compared byte for byte, and leaves the crash handlers to the
 * marker tests. What is left on disk is read back through a fresh EnvelopeQueue over
 * folder/envelopes after each flush.
 */
#include "platform/crash/crash_client.hpp"

#include "platform/crash/crash_envelope.hpp"
#include "platform/crash/crash_test_support.hpp"
#include "platform/crash/loopback_endpoint.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

namespace tarnovel::platform {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackEndpoint;
using testing::TempFolder;
using testing::startClient;

// Serialized as seconds, 1'765'860'000'250 ms becomes the 1765860000.25 that the expected payload
// shows for both the event and its breadcrumb.
const CrashClock::time_point kNow = CrashClock::time_point(std::chrono::milliseconds(1'765'860'000'250));

// Every field that would differ between runs is fixed here, so the posted body can be compared as
// exact text.
CrashOptions optionsFor(const LoopbackEndpoint& endpoint, const TempFolder& folder) {
    CrashOptions options;
    options.dsn = endpoint.dsn();
    options.release = "com.tarnovel.Tarnovel@0.1.0+1";
    options.dist = "1";
    options.environment = "production";
    options.stateFolder = folder.path();
    options.installCrashHandlers = false;  // one set per process; the marker test covers them
    options.clock = [] { return kNow; };
    // The lambda owns its own copy of next and is mutable, so each call increments it: the first
    // id is 31 zeros and a 1, the next ends in 2. Each optionsFor call starts a new counter at 0.
    int next = 0;
    options.makeEventId = [next]() mutable {
        char id[33];
        // %032x pads to 32 lowercase hex digits; the 33rd byte of id holds the terminating null.
        std::snprintf(id, sizeof id, "%032x", ++next);
        return std::string(id);
    };
    return options;
}

CrashEvent warning(const std::string& message) {
    CrashEvent event;
    event.level = CrashLevel::warning;
    event.message = message;
    return event;
}

// A body is an envelope header line, an item header line, then the payload; this parses everything
// after the second newline, and the payload's own trailing newline is accepted as whitespace.
nlohmann::json payloadOf(const LoopbackEndpoint::Request& request) {
    const std::string& body = request.body;
    const size_t second = body.find('\n', body.find('\n') + 1);
    return nlohmann::json::parse(body.substr(second + 1));
}

TEST(CrashClient, PostsTheEnvelopeWithTheAuthHeaderToTheEnvelopeEndpoint) {
    LoopbackEndpoint endpoint;
    TempFolder folder;
    CrashOptions options = optionsFor(endpoint, folder);
    // Given explicitly so the payload's contexts are exactly this one entry.
    options.contexts = {{"os", {{"name", std::string("Linux")}}}};
    auto client = startClient(std::move(options));
    ASSERT_TRUE(client);
    client->setTag("variant", "ije");
    client->addBreadcrumb({{}, CrashLevel::info, "tarnovel.correction", "default",
                           {{"decision_count", std::int64_t{3}}, {"layer2_used", true}}});
    CrashEvent event = warning("Layer 2 exceeded its wall-clock budget");
    event.extras = {{"chunks", std::int64_t{2}}, {"elapsed_s", 1.25}};
    client->capture(event);
    ASSERT_TRUE(client->flush(5s));

    ASSERT_EQ(endpoint.requests().size(), 1u);
    const auto request = endpoint.requests()[0];
    EXPECT_EQ(request.method, "POST");
    // The DSN's trailing 42 and its user part reappear as the project segment of the target and as
    // sentry_key.
    EXPECT_EQ(request.target, "/api/42/envelope/");
    EXPECT_EQ(request.headers.at("x-sentry-auth"),
              "Sentry sentry_version=7, sentry_client=tarnovel.crash/1, sentry_key=public");
    EXPECT_EQ(request.headers.at("content-type"), "application/x-sentry-envelope");

    // Compared as text, so key order and number formatting (3, 1.25, the .25 of the timestamp) are
    // part of what the client must produce.
    const std::string payload =
        R"({"breadcrumbs":{"values":[{"category":"tarnovel.correction","data":{"decision_count":3,"layer2_used":true},)"
        R"("level":"info","timestamp":1765860000.25,"type":"default"}]},"contexts":{"os":{"name":"Linux"}},"dist":"1",)"
        R"("environment":"production","event_id":"00000000000000000000000000000001","extra":{"chunks":2,"elapsed_s":1.25},)"
        R"("level":"warning","message":{"formatted":"Layer 2 exceeded its wall-clock budget"},"platform":"native",)"
        R"("release":"com.tarnovel.Tarnovel@0.1.0+1","sdk":{"name":"tarnovel.crash","version":"1"},)"
        R"("tags":{"variant":"ije"},"timestamp":1765860000.25})";
    // The item header's length is payload.size() in bytes, and each of the three lines ends with a
    // newline.
    EXPECT_EQ(request.body, R"({"event_id":"00000000000000000000000000000001"})" "\n"
                            R"({"type":"event","length":)" + std::to_string(payload.size()) + "}\n" + payload + "\n");
    // A send the server accepts leaves no envelope queued.
    EXPECT_TRUE(EnvelopeQueue(folder.path() / "envelopes", 30).pending().empty());
}

TEST(CrashClient, ScopeTagsBreadcrumbRingAndHooksShapeWhatLeaves) {
    LoopbackEndpoint endpoint;
    TempFolder folder;
    CrashOptions options = optionsFor(endpoint, folder);
    options.maxBreadcrumbs = 40;
    // rfind at position 0 matches only a prefix, so every ui.click crumb is dropped before it
    // reaches the ring.
    options.beforeBreadcrumb = [](Breadcrumb crumb) -> std::optional<Breadcrumb> {
        if (crumb.category.rfind("tarnovel.", 0) != 0) return std::nullopt;
        return crumb;
    };
    std::vector<std::thread::id> sendThreads;
    // Runs once per captured event, including the one it then drops, which is why two thread ids
    // are recorded.
    options.beforeSend = [&](CrashEvent event) -> std::optional<CrashEvent> {
        sendThreads.push_back(std::this_thread::get_id());
        if (event.message == "drop me") return std::nullopt;
        event.extras.erase("secret");
        return event;
    };
    auto client = startClient(std::move(options));
    ASSERT_TRUE(client);
    // 45 crumbs pass the hook with n from 0 to 44; a ring of 40 keeps the newest, so the first
    // sent has n = 5 and the last n = 44.
    for (int i = 0; i < 45; ++i) {
        client->addBreadcrumb({{}, CrashLevel::info, "tarnovel.correction", "default", {{"n", std::int64_t{i}}}});
        client->addBreadcrumb({{}, CrashLevel::info, "ui.click", "default", {}});
    }
    client->setTag("model_state", "absent");
    // The later value replaces the earlier one for the same key.
    client->setTag("model_state", "ready");
    client->setTag("detector", "scope");
    CrashEvent event = warning("kept");
    // The event's own tag wins over the scope's detector tag.
    event.tags = {{"detector", "layer2_budget"}};
    event.extras = {{"secret", std::string("x")}, {"chunks", std::int64_t{1}}};
    client->capture(event);
    client->capture(warning("drop me"));
    ASSERT_TRUE(client->flush(5s));

    ASSERT_EQ(endpoint.requests().size(), 1u);
    const auto json = payloadOf(endpoint.requests()[0]);
    const auto& crumbs = json["breadcrumbs"]["values"];
    ASSERT_EQ(crumbs.size(), 40u);  // the newest 40 of the program's own
    EXPECT_EQ(crumbs.front()["data"]["n"], 5);
    EXPECT_EQ(crumbs.back()["data"]["n"], 44);
    EXPECT_EQ(json["tags"], (nlohmann::json{{"model_state", "ready"}, {"detector", "layer2_budget"}}));
    EXPECT_EQ(json["extra"], (nlohmann::json{{"chunks", 1}}));
    ASSERT_EQ(sendThreads.size(), 2u);
    // The hook ran on a thread other than the test's, so capture hands events to a worker.
    EXPECT_NE(sendThreads[0], std::this_thread::get_id());
}

TEST(CrashClient, FlushKeepsItsBoundWhenTheEndpointHangsAndTheEventWaitsOnDisk) {
    LoopbackEndpoint endpoint;
    endpoint.setHang(true);
    TempFolder folder;
    {
        CrashOptions options = optionsFor(endpoint, folder);
        // Far longer than the flush bound, so the 300 ms bound of flush is what gets measured.
        options.timeouts.transfer = 30s;
        auto client = startClient(std::move(options));
        ASSERT_TRUE(client);
        client->capture(warning("one"));
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_FALSE(client->flush(300ms));
        const auto flushed = std::chrono::steady_clock::now();
        EXPECT_GE(flushed - begin, 290ms);
        // The window allows for scheduling delay while still showing that flush did not wait for
        // the transfer.
        EXPECT_LT(flushed - begin, 1500ms);
        // The request did reach the endpoint, so close has an in-flight transfer to abort.
        ASSERT_TRUE(endpoint.waitForRequests(1, 5s));
        client->close();  // aborts the transfer instead of waiting 30 s for it
        EXPECT_LT(std::chrono::steady_clock::now() - flushed, 2s);
        client->capture(warning("after close"));  // ignored
    }
    // Only "one" is stored: the aborted transfer left it queued and the capture after close added
    // nothing.
    EXPECT_EQ(EnvelopeQueue(folder.path() / "envelopes", 30).pending().size(), 1u);

    // A leftover partial write in the queue folder; the next client must neither send it nor keep
    // it.
    std::ofstream(folder.path() / "envelopes" / "0001-cut-short.envelope.partial") << "{\"event_id\":";
    endpoint.setHang(false);
    auto next = startClient(optionsFor(endpoint, folder));
    ASSERT_TRUE(next);
    ASSERT_TRUE(next->flush(5s));
    const auto requests = endpoint.requests();
    ASSERT_EQ(requests.size(), 2u);
    // Identical bodies show the stored envelope is sent again as stored, not rebuilt.
    EXPECT_EQ(requests[1].body, requests[0].body);  // the same envelope, sent again
    EXPECT_EQ(payloadOf(requests[1])["message"]["formatted"], "one");
    EXPECT_TRUE(EnvelopeQueue(folder.path() / "envelopes", 30).pending().empty());
    EXPECT_TRUE(std::filesystem::is_empty(folder.path() / "envelopes"));  // the partial write is gone too
}

TEST(CrashClient, ServerAnswersDecideWhetherAnEnvelopeIsKept) {
    struct Case {
        int status;
        bool flushed;
        size_t keptOnDisk;
    };
    // 2xx, 400 and 413 end an envelope's life whatever the outcome; 429 and 5xx keep it for a
    // later try and make flush report false.
    const Case cases[] = {{200, true, 0}, {202, true, 0}, {400, true, 0}, {413, true, 0},
                          {429, false, 1}, {500, false, 1}, {503, false, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // The endpoint answers every request with this status.
        LoopbackEndpoint endpoint(c.status);
        TempFolder folder;
        auto client = startClient(optionsFor(endpoint, folder));
        ASSERT_TRUE(client);
        client->capture(warning("x"));
        EXPECT_EQ(client->flush(5s), c.flushed);
        // The capture and the flush each start a sending round; when the worker wakes for the
        // capture before the flush, a kept envelope is offered twice, otherwise once.
        if (c.keptOnDisk == 0)
            EXPECT_EQ(endpoint.requests().size(), 1u);
        else
            EXPECT_TRUE(endpoint.requests().size() == 1u || endpoint.requests().size() == 2u) << endpoint.requests().size();
        EXPECT_EQ(EnvelopeQueue(folder.path() / "envelopes", 30).pending().size(), c.keptOnDisk);
    }
}

TEST(CrashClient, AnUnreachableEndpointKeepsEveryEventForLater) {
    TempFolder folder;
    // A port held but not listening: connections are refused, and no one else can take it.
    const int held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(held, reinterpret_cast<sockaddr*>(&address), &length);
    // Only supplies base options; it must see no request at all.
    LoopbackEndpoint placeholder;
    CrashOptions options = optionsFor(placeholder, folder);
    options.dsn = "http://public@127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/42";
    // With capacity 3, five failed captures a to e leave c, d and e, pending listing the oldest
    // first.
    options.maxQueuedEnvelopes = 3;
    auto client = startClient(std::move(options));
    ASSERT_TRUE(client);
    for (const char* message : {"a", "b", "c", "d", "e"}) {
        client->capture(warning(message));
        EXPECT_FALSE(client->flush(5s));
    }
    const auto pending = EnvelopeQueue(folder.path() / "envelopes", 3).pending();
    ASSERT_EQ(pending.size(), 3u);  // the oldest beyond the capacity are dropped
    EXPECT_NE(EnvelopeQueue::read(pending[0])->find("\"formatted\":\"c\""), std::string::npos);
    EXPECT_NE(EnvelopeQueue::read(pending[2])->find("\"formatted\":\"e\""), std::string::npos);
    EXPECT_TRUE(placeholder.requests().empty());
    ::close(held);
}

TEST(CrashClient, OnlyEnvelopesItCouldHaveWrittenLeaveAndTheRestIsDropped) {
    LoopbackEndpoint endpoint;
    TempFolder folder, elsewhere;
    const auto envelopes = folder.path() / "envelopes";
    EnvelopeQueue queue(envelopes, 30);
    ASSERT_TRUE(queue.prepare());
    CrashEvent secret = warning("the file a link points to");
    secret.eventId = std::string(32, 'a');
    // A valid envelope placed outside the queue, reachable only through the link planted under an
    // envelope's name.
    const std::string secretEnvelope = CrashEnvelope::encode(secret);
    std::ofstream(elsewhere.path() / "target") << secretEnvelope;
    std::filesystem::create_symlink(elsewhere.path() / "target", envelopes / "0000000000000001-0000-aa.envelope");
    // Opening a FIFO for reading blocks until a writer appears, so a client that opened it plainly
    // would hang this test.
    ASSERT_EQ(::mkfifo((envelopes / "0000000000000002-0000-bb.envelope").c_str(), 0600), 0);
    // The message alone is maxEnvelopeBytes long, so its encoded envelope is over the bound.
    CrashEvent large = warning(std::string(EnvelopeQueue::maxEnvelopeBytes, 'x'));
    large.eventId = std::string(32, 'c');
    std::ofstream(envelopes / "0000000000000003-0000-cc.envelope") << CrashEnvelope::encode(large);
    std::filesystem::create_directory(envelopes / "0000000000000004-0000-dd.envelope");
    // What the queue itself writes is bounded the same way, so nothing it stores is dropped.
    EXPECT_FALSE(queue.store(large.eventId, CrashEnvelope::encode(large)));

    auto client = startClient(optionsFor(endpoint, folder));
    ASSERT_TRUE(client);
    client->capture(warning("ours"));
    ASSERT_TRUE(client->flush(5s));

    const auto requests = endpoint.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(payloadOf(requests[0])["message"]["formatted"], "ours");
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(envelopes)) left.push_back(entry.path().filename());
    // The link, the FIFO and the oversized file were removed and the directory left.
    EXPECT_EQ(left, std::vector<std::string>{"0000000000000004-0000-dd.envelope"});  // a folder is not ours to remove
    std::ifstream target(elsewhere.path() / "target");
    // Removing the link left the file it pointed to unchanged.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(target), {}), secretEnvelope);
}

// Each case breaks one option; start must return the matching CrashError and nothing may be sent.
TEST(CrashClient, RefusesToStartWithoutWhatItNeeds) {
    LoopbackEndpoint endpoint;
    TempFolder folder;
    std::filesystem::path blocked = folder.path() / "file";
    std::ofstream(blocked) << "x";
    struct Case {
        const char* name;
        std::function<void(CrashOptions&)> change;
        CrashError error;
    };
    const Case cases[] = {
        {"malformed", [](CrashOptions& o) { o.dsn = "public@127.0.0.1/42"; }, CrashError::malformedAddress},
        {"insecure", [](CrashOptions& o) { o.dsn = "http://k@reports.example.org/1"; }, CrashError::insecureAddress},
        {"personal data", [](CrashOptions& o) { o.sendDefaultPii = true; }, CrashError::unsupportedOption},
        {"auto breadcrumbs", [](CrashOptions& o) { o.enableAutoBreadcrumbs = true; }, CrashError::unsupportedOption},
        {"tracing", [](CrashOptions& o) { o.tracesSampleRate = 0.5; }, CrashError::unsupportedOption},
        {"no folder", [&](CrashOptions& o) { o.stateFolder = blocked / "sub"; }, CrashError::cannotStore},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CrashOptions options = optionsFor(endpoint, folder);
        c.change(options);
        auto started = CrashClient::start(std::move(options));
        ASSERT_TRUE(std::holds_alternative<CrashError>(started));
        EXPECT_EQ(std::get<CrashError>(started), c.error);
    }
    EXPECT_TRUE(endpoint.requests().empty());
}

TEST(CrashClient, SystemContextsNameTheSystemButNotTheMachine) {
    const auto contexts = CrashClient::systemContexts();
    ASSERT_TRUE(contexts.count("os"));
    EXPECT_EQ(std::get<std::string>(contexts.at("os").at("name")), "Linux");
    ASSERT_TRUE(contexts.count("device"));
    // The device context carries the architecture but no machine name.
    EXPECT_FALSE(contexts.at("device").count("name"));
    EXPECT_TRUE(contexts.at("device").count("arch"));
}

}  // namespace
}  // namespace tarnovel::platform
