"""je/ije repair pairs: token keys of words the ijekavian dictionary does not know, with
the ijekavian form they stand for (ekavian forms, and wrong-reflex spellings)."""

from __future__ import annotations

import re

import bcs_text as t

_REFLEX = re.compile("ije|je")


def _variants(form: str):
    """(kind, spelling) pairs derived from an ijekavian form by changing one reflex:
    its ekavian spelling (ije/je -> e), and the wrong reflex (ije -> je, je -> ije)."""
    for m in _REFLEX.finditer(form):
        head, tail = form[:m.start()], form[m.end():]
        yield "eka", head + "e" + tail
        if m.group() == "ije":
            yield "wrong", head + "je" + tail
        elif not head.endswith("i"):
            yield "wrong", head + "ije" + tail
    # "-io" past participles and nouns keep the ekavian "-eo" (dio/deo, vidio/video).
    if form.endswith("io"):
        yield "eka", form[:-2] + "eo"


def _long_reflex_variants(form: str):
    """The ekavian and wrong-reflex spellings of a form's "ije" (dijete: dete, djete). A
    final "ije" is mostly a case ending (linije, Srbije), not a reflex, and is left alone."""
    for m in re.finditer("ije", form):
        if m.end() == len(form):
            continue
        head, tail = form[:m.start()], form[m.end():]
        yield "eka", head + "e" + tail
        yield "wrong", head + "je" + tail


def reflex_variants(yat: dict, forms=()) -> set:
    """Every ekavian or wrong-reflex spelling derived from the ijekavian forms of the yat
    lexicon, and from the "ije" of other ijekavian forms (lower case)."""
    out = set()
    for word, reflex in yat.items():
        if reflex == "je":
            out.update(spelling for _kind, spelling in _variants(word))
    for form in forms:
        out.update(spelling for _kind, spelling in _long_reflex_variants(form.lower()))
    return out


def build(ije_forms: dict, yat: dict, eka_forms: set, typed: set = frozenset()) -> dict:
    """ije_forms: diacritic form -> frequency of the ijekavian dictionary;
    yat: lower-case word -> "e" / "je"; eka_forms: lower-case forms known as ekavian;
    typed: lower-case words of the noisy lists (what people type).

    Pairs come from the yat lexicon's ijekavian words (every reflex), and from the "ije" of
    the dictionary's other forms where the ekavian spelling is a known ekavian form or the
    wrong reflex is something people type.

    Returns token key -> target form. A key never names a known ijekavian word, and a
    target is always a form of the ijekavian dictionary; where several targets share a
    key, the most frequent wins (ties by spelling)."""
    known_keys = {t.key(f) for f in ije_forms}
    best = {}
    for form, freq in ije_forms.items():
        low = form.lower()
        if yat.get(low) == "je":
            variants = _variants(low)
            listed = True
        elif "ije" in low:
            variants = _long_reflex_variants(low)
            listed = False
        else:
            continue
        for kind, spelling in variants:
            if kind == "eka" and spelling not in eka_forms and yat.get(spelling) != "e":
                continue
            if kind == "wrong" and not listed and spelling not in typed:
                continue
            k = t.key(spelling)
            if k in known_keys or k == t.key(low):
                continue
            rank = (freq, form)
            if k not in best or rank > best[k][0]:
                best[k] = (rank, form)
    return {k: v[1] for k, v in best.items()}
