// Aligning the dictionary's words with the model's words for two texts of 10,000 words, as
// a ratio to tokenizing both texts in the same run, and the most memory it holds at once.
//
//   alignment_bench [--quick] [--words N]
//
// The model's text is the first text with one word in twenty replaced, and a few words
// dropped and inserted, as a model's rewrite would differ.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <algorithm>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "engine/bcs_tokenizer.hpp"
#include "engine/token_key.hpp"
#include "engine/word_alignment.hpp"

namespace {

// Heap bytes in use and their high-water mark, counted by the global allocation functions.
std::size_t g_inUse = 0;
// main sets g_peak back to the bytes in use just before each alignment, so g_peak minus that
// figure is the most the alignment held on top of them.
std::size_t g_peak = 0;

}  // namespace

// Each block gets a header of sizeof(std::max_align_t) bytes in front, holding the requested size.
// malloc aligns for max_align_t and the header is a whole multiple of that alignment, so the
// address past the header keeps that alignment. The default array forms call this function, so
// new[] is counted too.
void* operator new(std::size_t size) {
    void* block = std::malloc(size + sizeof(std::max_align_t));
    if (block == nullptr) throw std::bad_alloc();
    *static_cast<std::size_t*>(block) = size;
    g_inUse += size;
    if (g_inUse > g_peak) g_peak = g_inUse;
    return static_cast<char*>(block) + sizeof(std::max_align_t);
}
// Steps back over the header that operator new wrote, to find the malloc'd block and the size to
// subtract, so only pointers from that operator new may come here.
void operator delete(void* pointer) noexcept {
    if (pointer == nullptr) return;
    void* block = static_cast<char*>(pointer) - sizeof(std::max_align_t);
    g_inUse -= *static_cast<std::size_t*>(block);
    std::free(block);
}
// The size the caller passes is ignored in favour of the one recorded in the header.
void operator delete(void* pointer, std::size_t) noexcept { operator delete(pointer); }

namespace {

using namespace tarnovel;
using Clock = std::chrono::steady_clock;

// Joins one to four of the twelve syllables, so "ka" then "sto" gives "kasto"; the range 0 to 11
// of pick matches the array.
std::string makeWord(std::mt19937& random) {
    static const char* syllables[] = {"ka", "me", "zi", "do", "ru", "sto", "ne", "li", "ja", "vo", "pe", "tra"};
    std::uniform_int_distribution<int> count(1, 4), pick(0, 11);
    std::string word;
    for (int i = count(random); i > 0; --i) word += syllables[pick(random)];
    return word;
}

// Keeps the fastest repeat, the one least slowed by the rest of the machine.
double secondsOf(const std::function<void()>& work, int repeats) {
    double best = 1e9;
    for (int r = 0; r < repeats; ++r) {
        const auto start = Clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

std::vector<std::string> wordKeys(const std::string& text) {
    std::vector<std::string> keys;
    for (const std::string& token : BCSTokenizer::tokenize(text)) {
        if (BCSTokenizer::isWord(token)) keys.push_back(TokenKey::of(token));
    }
    return keys;
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = false;
    int words = 10000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            quick = true;
        } else if (std::strcmp(argv[i], "--words") == 0 && i + 1 < argc) {
            // atoi gives 0 for text that is not a number, so a bad N builds two empty texts.
            words = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: alignment_bench [--quick] [--words N]\n");
            return 2;
        }
    }
    const int repeats = quick ? 1 : 7;

    std::mt19937 random(20261216);
    std::vector<std::string> vocabulary(3000);
    for (auto& w : vocabulary) w = makeWord(random);
    std::uniform_int_distribution<std::size_t> anyWord(0, vocabulary.size() - 1);
    std::uniform_int_distribution<int> percent(0, 99);
    std::string typed, model;
    for (int i = 0; i < words; ++i) {
        const std::string& word = vocabulary[anyWord(random)];
        typed += word + (i % 12 == 11 ? ". " : " ");
        // Rolls 0 to 4 replace the word, 5 drops it, 6 keeps it and adds a random word after it,
        // and 7 to 99 copy it. Over 10,000 words that is about 500 replaced, 100 dropped and 100
        // inserted. The model's text gets no full stops.
        const int roll = percent(random);
        if (roll < 5) {
            model += vocabulary[anyWord(random)] + " ";  // replaced
        } else if (roll == 5) {
            // dropped
        } else if (roll == 6) {
            model += word + " " + vocabulary[anyWord(random)] + " ";  // inserted
        } else {
            model += word + " ";
        }
    }

    const double tokenizing = secondsOf([&] {
        // The volatile store keeps the compiler from dropping the two tokenizations as unused.
        volatile std::size_t sink = BCSTokenizer::tokenize(typed).size() + BCSTokenizer::tokenize(model).size();
        (void)sink;
    }, repeats);
    // The keys are made before the timed work, so the aligning time covers pairWords alone.
    const std::vector<std::string> first = wordKeys(typed);
    const std::vector<std::string> second = wordKeys(model);

    std::size_t pairs = 0;
    std::size_t peak = 0;
    const double aligning = secondsOf([&] {
        const std::size_t before = g_inUse;
        g_peak = before;
        // The returned vector is freed only at the end of this statement, so its bytes are part of
        // the peak.
        pairs = WordAlignment::pairWords(first, second).size();
        peak = std::max(peak, g_peak - before);
    }, repeats);

    std::printf("alignment of %zu against %zu words: %zu pairs\n", first.size(), second.size(), pairs);
    std::printf("  tokenizing both texts   %8.2f ms\n", tokenizing * 1e3);
    std::printf("  aligning and pairing    %8.2f ms   ratio %.2f to tokenizing (target: under 100 ms)\n",
                aligning * 1e3, aligning / tokenizing);
    std::printf("  memory held at most     %8.2f MB   (target: under 20 MB)\n", static_cast<double>(peak) / 1e6);
    return pairs > 0 ? 0 : 1;
}
