#pragma once

#include <string>

#include <gtest/gtest.h>

namespace tarnovel::fixture {

// The ASCII letters, digits and underscores of a case's text, for test names.
inline std::string sanitized(const std::string& text) {
    std::string name;
    for (char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') name += c;
    }
    return name;
}

// A readable test name: the case's index, then its sanitized text.
template <typename Case>
std::string caseName(const ::testing::TestParamInfo<Case>& info, const std::string& text) {
    return std::to_string(info.index) + "_" + sanitized(text);
}

}  // namespace tarnovel::fixture
