#include "platform/crash/crash_dsn.hpp"
#include "platform/crash/crash_envelope.hpp"

#include <gtest/gtest.h>

namespace tarnovel::platform {
namespace {

TEST(CrashDsn, AcceptsWellFormedAddressesAndBuildsTheEnvelopeEndpoint) {
    struct Case {
        const char* dsn;
        const char* url;
        const char* key;
    };
    const Case cases[] = {
        {"https://abc123@o1.ingest.example.org/42", "https://o1.ingest.example.org/api/42/envelope/", "abc123"},
        {"https://abc:secret@reports.example.org:8443/prefix/sub/7/", "https://reports.example.org:8443/prefix/sub/api/7/envelope/", "abc"},
        {"HTTPS://k@h.example/1", "https://h.example/api/1/envelope/", "k"},
        {"http://k@127.0.0.1:9000/3", "http://127.0.0.1:9000/api/3/envelope/", "k"},
        {"http://k@[::1]:9000/3", "http://[::1]:9000/api/3/envelope/", "k"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dsn);
        auto parsed = CrashDsn::parse(c.dsn);
        ASSERT_TRUE(std::holds_alternative<CrashDsn>(parsed));
        const auto& dsn = std::get<CrashDsn>(parsed);
        EXPECT_EQ(dsn.envelopeURL(), c.url);
        EXPECT_EQ(dsn.authHeader("tarnovel.crash/1"),
                  std::string("Sentry sentry_version=7, sentry_client=tarnovel.crash/1, sentry_key=") + c.key);
    }
}

TEST(CrashDsn, RefusesMalformedAndInsecureAddresses) {
    struct Case {
        const char* dsn;
        CrashError error;
    };
    const Case cases[] = {
        {"", CrashError::malformedAddress},
        {"abc@o1.example.org/42", CrashError::malformedAddress},              // no scheme
        {"https://o1.example.org/42", CrashError::malformedAddress},          // no key
        {"https://abc@o1.example.org", CrashError::malformedAddress},         // no project
        {"https://abc@o1.example.org/", CrashError::malformedAddress},
        {"https://abc@o1.example.org/42\n", CrashError::malformedAddress},    // a line break
        {"https://abc@o1.exa mple.org/42", CrashError::malformedAddress},
        {"https://@o1.example.org/42", CrashError::malformedAddress},
        {"https://abc@o1.example.org:0/42", CrashError::malformedAddress},
        {"https://abc@o1.example.org:99999/42", CrashError::malformedAddress},
        {"https://abc@o1.example.org:/42", CrashError::malformedAddress},
        {"https://abc@o1.example.org/42?x=1", CrashError::malformedAddress},
        {"https://abc@[::1/42", CrashError::malformedAddress},
        {"https://a/b@o1.example.org/42", CrashError::malformedAddress},      // '@' inside the path
        {"http://abc@o1.example.org/42", CrashError::insecureAddress},        // plain http off loopback
        {"http://abc@localhost:9000/42", CrashError::insecureAddress},        // only literal loopback
        {"http://abc@127.0.0.2:9000/42", CrashError::insecureAddress},
        {"ftp://abc@o1.example.org/42", CrashError::insecureAddress},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dsn);
        auto parsed = CrashDsn::parse(c.dsn);
        ASSERT_TRUE(std::holds_alternative<CrashError>(parsed));
        EXPECT_EQ(std::get<CrashError>(parsed), c.error);
    }
}

TEST(CrashDsn, HostForLogShowsTheHostAndNeverTheKey) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://secretkey@o1.example.org:443/42", "o1.example.org"},
        {"secretkey@o1.example.org/42\n", "o1.example.org"},
        {"http://k@[::1]:9/1", "::1"},
        {"https://o1.example.org/42", "?"},
        {"secretkey", "?"},
        {"https://k@bad host/1", "?"},
    };
    for (const auto& [dsn, host] : cases) EXPECT_EQ(CrashDsn::hostForLog(dsn), host) << dsn;
}

CrashEvent sampleEvent() {
    const auto at = CrashClock::time_point(std::chrono::milliseconds(1'765'860'000'250));
    CrashEvent event;
    event.eventId = "0123456789abcdef0123456789abcdef";
    event.timestamp = at;
    event.level = CrashLevel::warning;
    event.message = "Layer 2 exceeded its wall-clock budget";
    event.tags = {{"variant", "ije"}};
    event.extras = {{"chunks", std::int64_t{2}}, {"elapsed_s", 1.25}};
    event.breadcrumbs = {Breadcrumb{at, CrashLevel::info, "tarnovel.correction", "default",
                                    {{"decision_count", std::int64_t{3}}, {"layer2_used", true}}}};
    event.contexts = {{"os", {{"name", std::string("Linux")}}}};
    event.release = "com.tarnovel.Tarnovel@0.1.0+1";
    event.dist = "1";
    event.environment = "production";
    return event;
}

TEST(CrashEnvelope, EncodesTheEventAsThreeLinesWithItsLength) {
    const std::string payload =
        R"({"breadcrumbs":{"values":[{"category":"tarnovel.correction","data":{"decision_count":3,"layer2_used":true},)"
        R"("level":"info","timestamp":1765860000.25,"type":"default"}]},"contexts":{"os":{"name":"Linux"}},"dist":"1",)"
        R"("environment":"production","event_id":"0123456789abcdef0123456789abcdef","extra":{"chunks":2,"elapsed_s":1.25},)"
        R"("level":"warning","message":{"formatted":"Layer 2 exceeded its wall-clock budget"},"platform":"native",)"
        R"("release":"com.tarnovel.Tarnovel@0.1.0+1","sdk":{"name":"tarnovel.crash","version":"1"},)"
        R"("tags":{"variant":"ije"},"timestamp":1765860000.25})";
    const std::string expected = R"({"event_id":"0123456789abcdef0123456789abcdef"})" "\n"
                                 R"({"type":"event","length":)" + std::to_string(payload.size()) + "}\n" + payload + "\n";
    EXPECT_EQ(CrashEnvelope::encode(sampleEvent()), expected);
    EXPECT_EQ(CrashEnvelope::eventId(expected), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(CrashEnvelope::eventId("not json\n"), std::nullopt);
}

TEST(CrashEnvelope, CarriesUserRequestServerNameAndExceptionsOnlyWhenPresent) {
    CrashEvent event = sampleEvent();
    EXPECT_EQ(CrashEnvelope::eventJSON(event).find("\"user\""), std::string::npos);
    EXPECT_EQ(CrashEnvelope::eventJSON(event).find("server_name"), std::string::npos);
    EXPECT_EQ(CrashEnvelope::eventJSON(event).find("exception"), std::string::npos);
    event.user = CrashValues{{"id", std::string("u")}};
    event.serverName = "machine";
    event.exception = CrashException{"SIGSEGV", "Fatal signal SIGSEGV", "signal", false, 11};
    const std::string json = CrashEnvelope::eventJSON(event);
    EXPECT_NE(json.find(R"("user":{"id":"u"})"), std::string::npos);
    EXPECT_NE(json.find(R"("server_name":"machine")"), std::string::npos);
    EXPECT_NE(json.find(R"("exception":{"values":[{"mechanism":{"handled":false,"meta":{"signal":{"name":"SIGSEGV","number":11}},"type":"signal"},"type":"SIGSEGV","value":"Fatal signal SIGSEGV"}]})"),
              std::string::npos)
        << json;
}

}  // namespace
}  // namespace tarnovel::platform
