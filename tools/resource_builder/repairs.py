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


def build(ije_forms: dict, yat: dict, eka_forms: set) -> dict:
    """ije_forms: diacritic form -> frequency of the ijekavian dictionary;
    yat: lower-case word -> "e" / "je"; eka_forms: lower-case forms known as ekavian.

    Returns token key -> target form. A key never names a known ijekavian word, and a
    target is always a form of the ijekavian dictionary; where several targets share a
    key, the most frequent wins (ties by spelling)."""
    known_keys = {t.key(f) for f in ije_forms}
    best = {}
    for form, freq in ije_forms.items():
        low = form.lower()
        if yat.get(low) != "je":
            continue
        for kind, spelling in _variants(low):
            if kind == "eka" and spelling not in eka_forms and yat.get(spelling) != "e":
                continue
            k = t.key(spelling)
            if k in known_keys or k == t.key(low):
                continue
            rank = (freq, form)
            if k not in best or rank > best[k][0]:
                best[k] = (rank, form)
    return {k: v[1] for k, v in best.items()}
