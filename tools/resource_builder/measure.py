"""Measures a dictionary with the engine's Layer 1 rules on gold text with diacritics."""

from __future__ import annotations

from collections import Counter

import bcs_text as t
from layer1 import Layer1, AMBIGUOUS, OOV


def read_gold_tsv(path: str) -> list:
    lines = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            parts = line.rstrip("\n").split("\t", 1)
            if len(parts) == 2:
                lines.append(t.nfc(parts[1]))
    return lines


def score(layer: Layer1, gold_lines: list, apply_extra=None) -> dict:
    total = right = right_cs = dia = dia_right = amb = oov = 0
    errors = Counter()
    for line in gold_lines:
        gold = t.words(line)
        typed = [t.strip(w) for w in gold]
        decisions = layer.correct_words(typed)
        if apply_extra is not None:
            decisions = apply_extra(typed, decisions)
        for g, (out, kind) in zip(gold, decisions):
            total += 1
            ok = out.lower() == g.lower()
            right += ok
            right_cs += out == g
            if t.has_diacritics(g):
                dia += 1
                dia_right += ok
            amb += kind == AMBIGUOUS
            oov += kind == OOV
            if not ok:
                errors[(g.lower(), out.lower(), kind)] += 1
    return {"words": total, "acc": right / total, "acc_cs": right_cs / total,
            "dia_acc": dia_right / max(1, dia), "ambiguous": amb / total, "oov": oov / total,
            "errors": errors}
