#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

// Stretches of a text that are not prose and stay exactly as typed: links (a scheme and its
// address, an address beginning with "www.", a host with a path), e-mail addresses, user
// handles (@name), file paths (/usr/share/..., ~/..., C:\...), names joined by '_' and
// names in code style (camelCase). Hashtags stay words. Decided from the text alone.
namespace tarnovel::VerbatimSpans {

// A half-open range of byte offsets into the text.
struct Span {
    std::size_t begin;
    std::size_t end;
    friend bool operator==(const Span&, const Span&) = default;
};

// The stretches in `text`, in order and not overlapping; ill-formed UTF-8 is allowed.
std::vector<Span> find(std::string_view text);

}  // namespace tarnovel::VerbatimSpans
