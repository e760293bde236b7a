/*
 * Helpers for the diagnostics tests: a bundle whose SentryDSN points at a LoopbackEndpoint, a
 * Diagnostics::Setup pairing it with a temporary state folder, and a decoder from captured request
 * bodies to event JSON.
 */
#pragma once

#include "diagnostics/diagnostics.hpp"
#include "platform/crash/crash_test_support.hpp"
#include "platform/crash/loopback_endpoint.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tarnovel::testing {

inline BundleInfo bundleWithDSN(const std::string& dsn) {
    return BundleInfo({{"SentryDSN", dsn},
                       {"CFBundleIdentifier", std::string("com.tarnovel.Test")},
                       {"CFBundleShortVersionString", std::string("1.4")},
                       {"CFBundleVersion", std::string("77")}});
}

inline Diagnostics::Setup setupFor(const LoopbackEndpoint& endpoint, const TempFolder& folder) {
    Diagnostics::Setup setup;
    setup.bundle = bundleWithDSN(endpoint.dsn());
    setup.stateFolder = folder.path();
    return setup;
}

// The event JSON of every envelope the endpoint received, in order.
inline std::vector<nlohmann::json> receivedEvents(const LoopbackEndpoint& endpoint) {
    std::vector<nlohmann::json> events;
    for (const auto& request : endpoint.requests()) {
        const std::string& body = request.body;
        // Parses what follows the body's second newline, skipping the envelope header line and the
        // item header line; for "H\nI\n{}" the second newline is at index 3, so parsing starts at
        // index 4.
        events.push_back(nlohmann::json::parse(body.substr(body.find('\n', body.find('\n') + 1) + 1)));
    }
    return events;
}

}  // namespace tarnovel::testing
