"""Trains the context model: for every word that the dictionary layer leaves ambiguous, a
log-linear classifier over its forms from the words around it.

Features are those the engine builds: the words at offsets -2, -1, 1, 2 ("p-1=je") and the
bag of words within five places on either side ("b=je"), as token keys. A form's score is
its log prior plus the weights of the features present; missing weights count 0 (the
stored default), so only informative features are kept.
"""

from __future__ import annotations

import functools
import math
from collections import Counter, defaultdict
from dataclasses import dataclass, field

import numpy as np

import bcs_text as t
import parallel
from layer1 import AMBIGUOUS

L2_WEIGHTS = 1.0
L2_BIAS = 1.0
ITERATIONS = 300
LEARNING_RATE = 0.1
MIN_WEIGHT = 0.01
MIN_FEATURE_COUNT = 2
# Whether a stem also learns from the texts of a variant whose dictionary decides it.
BORROW = True
THRESHOLD_GRID = [x / 100 for x in range(50, 100)]


def context(keys: list, i: int) -> list:
    lo, hi = max(0, i - 5), min(i + 5, len(keys) - 1)
    return [(k - i, keys[k]) for k in range(lo, hi + 1) if k != i]


def featurize(ctx: list) -> list:
    feats = []
    for offset, word in ctx:
        if abs(offset) < 3:
            feats.append("p%d=%s" % (offset, word))
        if abs(offset) <= 5:
            feats.append("b=" + word)
    return feats


@dataclass
class Example:
    stem: str
    gold: str            # the right form, as the dictionary spells it
    typed: str           # the word as typed (stripped)
    features: list


@dataclass
class StemModel:
    forms: list                      # forms, as the dictionary spells them
    log_prior: list                  # per form
    weights: dict = field(default_factory=dict)   # feature -> list of weights per form
    threshold: float = 0.0
    enabled: bool = True
    examples: int = 0

    def predict(self, features: list) -> tuple:
        scores = np.array(self.log_prior, dtype=float)
        for f in features:
            w = self.weights.get(f)
            if w is not None:
                scores += w
        m = scores.max()
        e = np.exp(scores - m)
        best = int(np.argmax(e))
        return self.forms[best], float(e[best] / e.sum())


@dataclass
class ContextModel:
    stems: dict = field(default_factory=dict)    # stem -> StemModel

    def meta_rows(self):
        for stem, m in self.stems.items():
            for form, prior in zip(m.forms, m.log_prior):
                yield (stem, form, _fmt(prior), "0.0", _fmt(m.threshold), 1 if m.enabled else 0)

    def weight_rows(self):
        for stem, m in self.stems.items():
            for feature, ws in m.weights.items():
                for form, w in zip(m.forms, ws):
                    if abs(w) >= MIN_WEIGHT:
                        yield (stem, form, feature, _fmt(w))


def _fmt(x: float) -> str:
    return repr(float("%.6g" % x))


def collect(layer, texts: list, use_line, layers: list = None, borrow: bool = False) -> list:
    """Examples for every word the layer leaves ambiguous in the chosen lines. With borrow,
    also for the words that another of the layers leaves ambiguous: a stem that only one
    variant's dictionary leaves open learns from the other variant's texts as well. Forms
    are spelled as the first of the layers that knows them spells them (fit does the same)."""
    layers = layers or [layer]
    others = [other for other in layers if other is not layer] if borrow else []
    examples = []
    for path, _cased in texts:
        with open(path, encoding="utf-8") as f:
            for n, line in enumerate(f):
                if not use_line(n):
                    continue
                gold = t.words(t.nfc(line.strip()))
                if not gold:
                    continue
                typed = [t.strip(w) for w in gold]
                keys = [w.lower() for w in typed]
                decisions = layer.correct_words(typed)
                for i, (out, kind) in enumerate(decisions):
                    if kind != AMBIGUOUS and not any(
                            other.decide(typed[i])[1] == AMBIGUOUS for other in others):
                        continue
                    forms = {}
                    for known in layers:
                        for c in known.candidates(typed[i]):
                            forms.setdefault(c[0].lower(), c[0])
                    form = forms.get(gold[i].lower())
                    if form is None:
                        continue
                    examples.append(Example(keys[i], form, typed[i], featurize(context(keys, i))))
    return examples


def collect_all(corpora: list, use_line, borrow: bool = False) -> list:
    """Examples of several (layer, texts) pairs: each variant's texts judged by its own
    dictionary (with borrow, by the others' too)."""
    return collect_many([(corpora, use_line, borrow)])[0]


def collect_many(jobs: list) -> list:
    """collect_all of several (corpora, use_line, borrow) jobs, every text of every job side
    by side (parallel.run); one list of examples per job, in the order collect_all gives."""
    steps, owners = [], []
    for j, (corpora, use_line, borrow) in enumerate(jobs):
        layers = [layer for layer, _ in corpora]
        for layer, texts in corpora:
            for text in texts:
                steps.append(functools.partial(collect, layer, [text], use_line, layers, borrow))
                owners.append(j)
    out = [[] for _ in jobs]
    for j, examples in zip(owners, parallel.run(steps)):
        out[j] += examples
    return out


def _train_stem(stem: str, forms: list, dict_freq: list, examples: list) -> StemModel:
    k = len(forms)
    index = {f: j for j, f in enumerate(forms)}
    feat_count = Counter(f for ex in examples for f in set(ex.features))
    vocab = sorted(f for f, c in feat_count.items() if c >= MIN_FEATURE_COUNT)
    fidx = {f: j for j, f in enumerate(vocab)}
    rows, cols = [], []
    for r, ex in enumerate(examples):
        for f in ex.features:
            j = fidx.get(f)
            if j is not None:
                rows.append(r)
                cols.append(j)
    rows = np.array(rows, dtype=np.int64)
    cols = np.array(cols, dtype=np.int64)
    n, d = len(examples), len(vocab)
    y = np.zeros((n, k))
    y[np.arange(n), [index[ex.gold] for ex in examples]] = 1.0
    base = np.log(np.array(dict_freq, dtype=float) / sum(dict_freq))
    W = np.zeros((d, k))
    b = np.zeros(k)
    # Adam on the regularised cross-entropy.
    mw, vw, mb, vb = np.zeros_like(W), np.zeros_like(W), np.zeros_like(b), np.zeros_like(b)
    for it in range(1, ITERATIONS + 1):
        scores = np.tile(base + b, (n, 1))
        if len(rows):
            for c in range(k):
                scores[:, c] += np.bincount(rows, weights=W[cols, c], minlength=n)
        scores -= scores.max(axis=1, keepdims=True)
        p = np.exp(scores)
        p /= p.sum(axis=1, keepdims=True)
        g = p - y
        gw = L2_WEIGHTS * W
        if len(rows):
            for c in range(k):
                gw[:, c] += np.bincount(cols, weights=g[rows, c], minlength=d)
        gb = g.sum(axis=0) + L2_BIAS * b
        for param, grad, m_, v_ in ((W, gw, mw, vw), (b, gb, mb, vb)):
            m_ *= 0.9
            m_ += 0.1 * grad
            v_ *= 0.999
            v_ += 0.001 * grad * grad
            param -= LEARNING_RATE * (m_ / (1 - 0.9 ** it)) / (np.sqrt(v_ / (1 - 0.999 ** it)) + 1e-8)
    # Weights are only identified up to a constant per feature: centre them so that the
    # kept ones are the informative ones.
    W -= W.mean(axis=1, keepdims=True)
    prior = base + b
    weights = {}
    for j, f in enumerate(vocab):
        ws = W[j]
        if np.abs(ws).max() >= MIN_WEIGHT:
            weights[f] = [float(x) for x in ws]
    return StemModel(forms=forms, log_prior=[float(x) for x in prior], weights=weights,
                     examples=n)


def _forms_of(layers: list, typed: str) -> tuple:
    """The forms of a stem over every variant's dictionary, in the order of their summed
    frequencies, one spelling per lower-case form."""
    totals, spelling = {}, {}
    for layer in layers:
        for form, freq in layer.candidates(typed):
            low = form.lower()
            spelling.setdefault(low, form)
            totals[low] = totals.get(low, 0) + max(1, freq)
    order = sorted(totals, key=lambda low: (-totals[low], spelling[low]))
    return [spelling[low] for low in order], [totals[low] for low in order]


def fit(layers: list, examples: list) -> ContextModel:
    """One model for every variant: a stem's forms are those of all the layers' dictionaries.
    The stems are trained side by side (parallel.run)."""
    by_stem = defaultdict(list)
    for ex in examples:
        by_stem[ex.stem].append(ex)

    def train_stems(stems: list) -> dict:
        out = {}
        for stem in stems:
            exs = by_stem[stem]
            forms, freqs = _forms_of(layers, exs[0].typed.lower())
            if len(forms) < 2:
                continue
            exs = [ex for ex in exs if ex.gold in forms]
            if exs:
                out[stem] = _train_stem(stem, forms, freqs, exs)
        return out

    # Many small parts, so that a worker with the frequent stems does not hold up the rest.
    parts = parallel.chunks(sorted(by_stem), 8 * parallel.workers())
    model = ContextModel()
    for stems in parallel.run([functools.partial(train_stems, part) for part in parts]):
        model.stems.update(stems)
    return model


def _gain(model: ContextModel, examples: list, threshold_of) -> dict:
    """Per stem: (right changes - broken words) when predictions at or above the
    threshold are accepted, against leaving the word as typed."""
    gains = defaultdict(int)
    for ex in examples:
        m = model.stems.get(ex.stem)
        if m is None:
            continue
        form, p = m.predict(ex.features)
        if p < threshold_of(ex.stem):
            continue
        now = form.lower() == ex.gold.lower()
        before = ex.typed.lower() == ex.gold.lower()
        gains[ex.stem] += int(now) - int(before)
    return gains


def _best_threshold(model: ContextModel, examples: list) -> tuple:
    best_t, best_gain = 0.5, None
    for th in THRESHOLD_GRID:
        g = sum(_gain(model, examples, lambda s: th).values())
        if best_gain is None or g > best_gain:
            best_t, best_gain = th, g
    return best_t, best_gain


def train(final: list, tune: list, held_back, log=lambda message: None) -> ContextModel:
    """final, tune: (layer, texts) pairs, one per variant; a tune layer's dictionary has not
    seen the held-back lines. Trains on every line; the threshold and the stems to enable
    are chosen by a model trained without the held-back lines and judged on them."""
    tune_examples, judge_examples, final_examples = collect_many([
        (tune, lambda n: not held_back(n), BORROW), (tune, held_back, False),
        (final, lambda n: True, BORROW)])
    log("context model: %d examples to tune on, %d to judge, %d to train on" % (
        len(tune_examples), len(judge_examples), len(final_examples)))
    tune_model = fit([layer for layer, _ in tune], tune_examples)
    log("context model: tuning model trained")
    best_t, best_gain = _best_threshold(tune_model, judge_examples)
    per_stem = _gain(tune_model, judge_examples, lambda s: best_t)
    model = fit([layer for layer, _ in final], final_examples)
    for stem, m in model.stems.items():
        m.threshold = best_t
        m.enabled = per_stem.get(stem, 0) >= 0
    train.report = {"threshold": best_t, "held_back_gain": best_gain,
                    "judged": len(judge_examples), "stems": len(model.stems),
                    "disabled": sorted(s for s, m in model.stems.items() if not m.enabled)}
    return model
