/*
 * Gives each test its own user defaults file, made the standard defaults for that test. It builds
 * a model archive fixture and serves it over a loopback server at one route, and builds a
 * ModelStore only on the first call to store(). SetUp must have run before store(), since the
 * store's settings take the server's URL for that route and the archive's digest. TearDown undoes
 * SetUp in reverse: the store, then the scoped standard, then the defaults, and only then the base
 * class's teardown.
 */
#pragma once

#include "models/model_release.hpp"
#include "models/model_store.hpp"
#include "models/model_test_support.hpp"
#include "platform/defaults/user_defaults.hpp"
#include "platform/http/loopback_http_server.hpp"

#include <QTest>

#include <memory>
#include <optional>
#include <string>

namespace tarnovel::testing {

// A fresh application folder and user defaults per test, the log captured, and the model
// archive served on the loopback address for a store over that folder.
class WindowsTest : public ModelFolderTest {
protected:
    // store() builds the download URL from this same constant, so the served route and the route
    // the store asks for always agree.
    static constexpr const char* modelRoute = "/models/r09-1p5b-4bit-1.aar";

    void SetUp() override {
        ModelFolderTest::SetUp();
        defaults_ = std::make_unique<platform::UserDefaults>(root_ / "config" / "defaults.json");
        // Made over *defaults_, so it must be reset before defaults_; TearDown keeps that order.
        scopedDefaults_ = std::make_unique<platform::UserDefaults::ScopedStandard>(*defaults_);
        // build returns the archive's bytes and their SHA-256 digest together; the store is later
        // told to expect exactly this digest.
        std::tie(archive_, digest_) = ModelArchive{}.build(root_ / "fixture.aar");
        serveModel();
    }
    void TearDown() override {
        // The store goes first, while the defaults and the folder it was made over still exist.
        store_.reset();
        scopedDefaults_.reset();
        defaults_.reset();
        ModelFolderTest::TearDown();
    }

    void serveModel() {
        LoopbackHttpServer::Resource resource;
        resource.body = archive_;
        server_.serve(modelRoute, resource);
    }
    // Built on first use and then reused. The capacity callback reports a fixed 10'000'000'000
    // whatever the disk really has, so free space never decides a test.
    ModelStore& store() {
        if (!store_) {
            ModelStore::Settings s;
            s.locations = at_;
            s.downloadURL = server_.url(modelRoute);
            s.expectedSHA256 = digest_;
            s.availableCapacity = [] { return std::optional<std::int64_t>(10'000'000'000); };
            store_ = std::make_unique<ModelStore>(s);
        }
        return *store_;
    }
    // Pumps Qt events until the state matches or `ms` runs out. On timeout it records a non-fatal
    // failure with the state's description and returns false, so callers can still ASSERT on the
    // result.
    bool waitForModel(ModelState::Kind kind, int ms = 30000) {
        const bool reached = QTest::qWaitFor([&] { return store().state().is(kind); }, ms);
        if (!reached) ADD_FAILURE() << "the model's state is " << store().state().description();
        return reached;
    }
    // Downloads and installs the served model.
    void installModel() {
        store().startDownloadIfNeeded();
        ASSERT_TRUE(waitForModel(ModelState::Kind::ready));
        ASSERT_TRUE(store().readyDirectory());
    }
    // Counts lines, not occurrences: a line holding the text twice adds one.
    std::size_t loggedCount(const std::string& text) {
        std::size_t n = 0;
        for (const auto& line : logged()) n += line.find(text) != std::string::npos;
        return n;
    }

    std::unique_ptr<platform::UserDefaults> defaults_;
    std::unique_ptr<platform::UserDefaults::ScopedStandard> scopedDefaults_;
    std::string archive_, digest_;
    LoopbackHttpServer server_;
    std::unique_ptr<ModelStore> store_;
};

}  // namespace tarnovel::testing
