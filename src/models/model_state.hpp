#pragma once

#include "models/model_error.hpp"

#include <cstdint>
#include <string>
#include <variant>

namespace tarnovel {

// The state of the one model store. Equal when case and payload are equal.
class ModelState final {
public:
    enum class Kind { downloading, ready, failed, absent, verifying };

    struct Downloading {
        std::int64_t received = 0;
        std::int64_t total = 1;  // never below 1
        friend bool operator==(const Downloading&, const Downloading&) = default;
    };
    struct Ready {
        std::string version;
        friend bool operator==(const Ready&, const Ready&) = default;
    };
    struct Failed {
        ModelError error;
        friend bool operator==(const Failed&, const Failed&) = default;
    };
    struct Absent {
        friend bool operator==(const Absent&, const Absent&) = default;
    };
    struct Verifying {
        friend bool operator==(const Verifying&, const Verifying&) = default;
    };

    ModelState() = default;  // absent
    static ModelState downloading(std::int64_t received, std::int64_t total);
    static ModelState ready(std::string version);
    static ModelState failed(ModelError error);
    static ModelState absent();
    static ModelState verifying();

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    bool is(Kind k) const { return kind() == k; }
    // The payloads; each may only be asked of its own case.
    const Downloading& download() const { return std::get<Downloading>(value_); }
    const std::string& version() const { return std::get<Ready>(value_).version; }
    const ModelError& error() const { return std::get<Failed>(value_).error; }

    std::string description() const;  // for log lines and test messages

    friend bool operator==(const ModelState&, const ModelState&) = default;

private:
    using Value = std::variant<Downloading, Ready, Failed, Absent, Verifying>;
    explicit ModelState(Value value) : value_(std::move(value)) {}
    Value value_{Absent{}};
};

}  // namespace tarnovel
