"""Assembles the frequency dictionaries from the sources."""

from __future__ import annotations

from collections import Counter, defaultdict
from dataclasses import dataclass, field

import bcs_text as t


@dataclass
class Inputs:
    noisy: list = field(default_factory=list)     # Counters of lower-case words (web, subtitles)
    texts: list = field(default_factory=list)     # TextCounts of clean texts
    # TextCounts of informal clean texts (messages of people who type diacritics): they
    # count like the clean texts, but their plain twins are also the odd word typed without
    # diacritics, so such a text knows one as a word only at a far smaller ratio.
    informal: list = field(default_factory=list)
    informal_ratio: float = 10.0
    lexicon: list = field(default_factory=list)   # sets of forms (hunspell), letter case kept
    lexicon_extra: list = field(default_factory=list)  # forms that add coverage only
    text_weight: float = 1.0                      # a clean text's count against a noisy count
    min_native: int = 2                           # native uses that make a text know a word
    native_ratio: float = 100.0                   # ... unless its twin is this much more frequent
    doubtful: set = field(default_factory=set)    # lower-case forms kept only if a clean source has them
    # A lexicon's listing of a plain twin keeps the noisy count, unless the clean texts use the
    # twin with diacritics at least this often and the plain one natively far less often
    # (None: the listing always keeps it).
    overrule_listing: int | None = None
    # A lexicon's listing of a spelling no longer keeps its noisy count where that count is
    # below this share of its better-marked twin's (None: never).
    stray_share: float | None = None


def _marks(form: str) -> dict:
    """Position in the stripped spelling -> letter with diacritics, of a form's marked letters."""
    marks, pos = {}, 0
    for c in form:
        if t.has_diacritics(c):
            marks[pos] = c
        pos += len(t.strip(c))
    return marks


def _better_marked(v: str, w: str, known) -> bool:
    """Whether v, a twin of w (the same stripped spelling), has diacritics wherever w has
    them, and more of them, or (only where v is a known word) others in their place."""
    mv, mw = _marks(v), _marks(w)
    if v == w or not set(mw) <= set(mv) or mv == mw:
        return False
    return len(mv) > len(mw) or known(v)


def _canonical_spellings(lexicon_forms: set, texts: list) -> dict:
    """lower-case form -> the letter case it is stored in."""
    spellings = defaultdict(set)
    for form in lexicon_forms:
        spellings[form.lower()].add(form)
    chosen = {}
    for low, forms in spellings.items():
        if low in forms:
            chosen[low] = low
        else:
            plain = sorted(f for f in forms if not t.is_acronym_shape(f))
            if plain:
                chosen[low] = plain[0]
    for text in texts:
        for low, cases in text.inner_case.items():
            if low in chosen:
                continue
            capital = sum(n for w, n in cases.items() if w[:1].isupper() and not t.is_acronym_shape(w))
            lower = cases.get(low, 0)
            if capital > lower:
                chosen[low] = t.capitalize(low)
    return chosen


def build(inputs: Inputs, keep=lambda low: True) -> dict:
    """Returns diacritic form -> frequency (at least 1).

    keep(low) decides whether a lower-case form may enter (the ekavian/ijekavian split).
    """
    lexicon = set()
    for forms in inputs.lexicon:
        lexicon |= forms
    lexicon_low = {f.lower() for f in lexicon}
    extra_low = set()
    for forms in inputs.lexicon_extra:
        extra_low |= {f.lower() for f in forms}

    noisy = Counter()
    for counts in inputs.noisy:
        noisy.update(counts)
    clean = Counter()
    native = Counter()
    for text in inputs.texts:
        clean.update(text.counts)
        native.update(text.native)
    informal_clean = Counter()
    informal_native = Counter()
    for text in inputs.informal:
        informal_clean.update(text.counts)
        informal_native.update(text.native)

    candidates = set(noisy) | set(clean) | set(informal_clean) | lexicon_low | extra_low
    candidates = {w for w in candidates if keep(w)}
    # Spellings that are only counted by the noisy lists and look like another reflex of a
    # known word (reka beside rijeka, uvjek beside uvijek) are misspellings, not words.
    # Informal texts have them as slips too ("uvjek"), so only the clean texts vouch for one.
    candidates = {w for w in candidates if w not in inputs.doubtful or w in lexicon_low
                  or native.get(w, 0) >= inputs.min_native}

    # Spellings with a twin that has their diacritics and more (ce beside će, hoceš beside
    # hoćeš), or another one in their place (hočeš beside hoćeš): their noisy counts are
    # mostly words typed with diacritics dropped or confused, so they count only where a
    # clean source knows the word.
    stripped = {w: t.strip(w) for w in candidates}
    twins = defaultdict(set)
    for w in candidates:
        twins[stripped[w]].add(w)

    def known(v):
        return v in lexicon_low or native.get(v, 0) >= inputs.min_native or \
            informal_native.get(v, 0) >= inputs.min_native

    freq = {}
    for w in candidates:
        noisy_count = noisy.get(w, 0)
        group = twins[stripped[w]]
        marked = [v for v in group if _better_marked(v, w, known)] if len(group) > 1 else []
        if marked:
            # A clean text knows a plain spelling as a word of its own when it uses it
            # natively and not only as a stray beside a far more frequent twin (a name
            # part or a symbol in the middle of Croatian text).
            # The twin's uses in informal texts count against it as well: news rarely
            # says "ću", so its few plain "cu" would pass.
            twin_informal = max((informal_clean.get(v, 0) for v in marked), default=0)
            twin_clean = max(clean.get(v, 0) for v in marked) + twin_informal
            in_text = native.get(w, 0) >= inputs.min_native and \
                native.get(w, 0) * inputs.native_ratio >= twin_clean
            in_text = in_text or (informal_native.get(w, 0) >= inputs.min_native and
                                  informal_native.get(w, 0) * inputs.informal_ratio >= twin_informal)
            listed = w in lexicon_low
            if listed and inputs.overrule_listing is not None and \
                    twin_clean >= inputs.overrule_listing and not in_text:
                listed = False
            # A listed word that the noisy lists count at a small share of its twin cannot be
            # told from that twin typed without diacritics (kljuc beside ključ).
            if listed and inputs.stray_share is not None and not in_text and \
                    noisy_count < inputs.stray_share * max(noisy.get(v, 0) for v in marked):
                listed = False
            if not listed and not in_text:
                noisy_count = 0
        total = noisy_count + round((clean.get(w, 0) + informal_clean.get(w, 0)) * inputs.text_weight)
        if total <= 0:
            # The extra lexicons only add keys: a plain spelling that nothing counts, beside a
            # twin with diacritics, is there the word typed without them (namestanja beside
            # nameštanja in a lexicon gathered from messages), not a second word.
            coverage = w in extra_low and not marked
            if w in lexicon_low or coverage:
                total = 1
            else:
                continue
        freq[w] = total

    case = _canonical_spellings(lexicon, inputs.texts + inputs.informal)
    out = {}
    for w, n in freq.items():
        form = case.get(w, w)
        if t.is_acronym_shape(form):
            continue
        out[form] = out.get(form, 0) + n
    return out


def _reflex_twins(low: str):
    """The spellings of a word with one yat reflex changed (e, je, ije), both ways."""
    for i, c in enumerate(low):
        if c != "e":
            continue
        tail = low[i + 1:]
        if low[i - 2:i] == "ij":
            reflex = ("e", "je")
            head = low[:i - 2]
        elif low[i - 1:i] == "j":
            reflex = ("e", "ije")
            head = low[:i - 1]
        else:
            reflex = ("je", "ije")
            head = low[:i]
        for r in reflex:
            yield head + r + tail


def with_unknown_keys(forms: dict, texts: list, keep=lambda low: True, doubtful=frozenset(),
                      min_native: int = 2) -> dict:
    """Adds the words of further clean texts (the other variant's) whose token key the
    dictionary does not know: names and words of the medium that both variants write alike
    (Čilić, otišo). Only keys with a spelling with diacritics that a text uses natively at
    least min_native times are added, with every counted spelling of the key; a word that is
    another reflex of a known key (lepše beside ljepše) stays out, as do the spellings that
    keep() refuses or that are doubtful."""
    keys = {t.key(f) for f in forms}
    counts, native = Counter(), Counter()
    for text in texts:
        counts.update(text.counts)
        native.update(text.native)
    by_key = defaultdict(list)
    for low in counts:
        k = t.key(low)
        if k in keys or not keep(low) or low in doubtful:
            continue
        if any(t.key(twin) in keys for twin in _reflex_twins(low)):
            continue
        by_key[k].append(low)
    case = _canonical_spellings(set(), texts)
    out = dict(forms)
    for lows in by_key.values():
        if not any(t.has_diacritics(w) and native.get(w, 0) >= min_native for w in lows):
            continue
        for w in lows:
            form = case.get(w, w)
            if not t.is_acronym_shape(form):
                out[form] = out.get(form, 0) + counts[w]
    return out
