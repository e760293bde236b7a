"""Readers for the language data: frequency lists, the yat lexicon, hunspell forms and the
two training texts."""

from __future__ import annotations

import gzip
import os
from collections import Counter, defaultdict

import bcs_text as t
import hunspell_expander

HUNSPELL_DIR = "/usr/share/hunspell"
FOREIGN_LETTERS = set("qwxyQWXY")


def read_frequency_list(path: str) -> Counter:
    """`word count` lines (subtitle lists); words that are not word tokens are dropped."""
    counts = Counter()
    with open(path, encoding="utf-8") as f:
        for line in f:
            parts = line.split()
            if len(parts) != 2:
                continue
            word = t.nfc(parts[0])
            if t.is_word(word):
                counts[word.lower()] += int(parts[1])
    return counts


def read_wordfreq(path: str, total: int) -> Counter:
    """`word<TAB>fraction` lines, scaled to counts out of `total` words."""
    counts = Counter()
    with open(path, encoding="utf-8") as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if len(parts) != 2:
                continue
            word = t.nfc(parts[0])
            if t.is_word(word):
                counts[word.lower()] += max(1, round(float(parts[1]) * total))
    return counts


def read_yat_lexicon(path: str) -> dict:
    """word -> "e" (ekavian) or "je" (ijekavian)."""
    reflex = {}
    with gzip.open(path, "rt", encoding="utf-8") as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if len(parts) == 2 and parts[1] in ("e", "je"):
                word = t.nfc(parts[0])
                if t.is_word(word):
                    reflex[word.lower()] = parts[1]
    return reflex


def hunspell_forms(name: str) -> set:
    """Expanded forms of one installed hunspell dictionary that are word tokens."""
    aff = os.path.join(HUNSPELL_DIR, name + ".aff")
    dic = os.path.join(HUNSPELL_DIR, name + ".dic")
    return {f for f in map(t.nfc, hunspell_expander.expand(aff, dic)) if t.is_word(f)}


class TextCounts:
    """Counts of the words of a clean text, with what the builder needs to know of each:
    how often it stood capitalized or lower-case inside a sentence, and how often it stood
    where it is not part of foreign text (no hyphen attached, no neighbour with q, w, x, y).
    """

    def __init__(self):
        self.counts = Counter()        # lower-case word -> count
        self.native = Counter()        # lower-case word -> count of native-looking uses
        self.inner_case = defaultdict(Counter)  # lower-case word -> spelling -> count

    def add_line(self, line: str, cased: bool):
        toks = t.tokens(t.nfc(line.strip()))
        word_idx = [i for i, tok in enumerate(toks) if t.is_word(tok)]
        for n, i in enumerate(word_idx):
            w = toks[i]
            low = w.lower()
            self.counts[low] += 1
            before = toks[i - 1] if i > 0 else ""
            after = toks[i + 1] if i + 1 < len(toks) else ""
            hyphen = before.endswith("-") or after.startswith("-")
            neighbours = [toks[j] for j in (word_idx[n - 1] if n > 0 else None,
                                            word_idx[n + 1] if n + 1 < len(word_idx) else None)
                          if j is not None]
            foreign = any(FOREIGN_LETTERS & set(x) for x in neighbours + [w])
            if not hyphen and not foreign and len(w) > 1:
                self.native[low] += 1
            if cased and n > 0:
                prev_text = "".join(toks[word_idx[n - 1] + 1:i])
                if not any(c in prev_text for c in ".!?:"):
                    self.inner_case[low][w] += 1

    @staticmethod
    def read(path: str, cased: bool, skip=None) -> "TextCounts":
        counts = TextCounts()
        with open(path, encoding="utf-8") as f:
            for n, line in enumerate(f):
                if skip is None or not skip(n):
                    counts.add_line(line, cased)
        return counts
