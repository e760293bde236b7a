#!/usr/bin/python3
"""Builds the resource sources in resources/ from the language data and Debian's hunspell
dictionaries (hunspell-hr, hunspell-bs, hunspell-sr):

    dict_ije.tsv.xz        ijekavian forms and frequencies
    dict_eka.tsv.xz        ekavian forms and frequencies
    jeije_repairs.tsv.xz   token key -> ijekavian form
    context_meta.tsv.xz    context model: forms of each ambiguous stem, priors, thresholds
    context_weights.tsv.xz context model: feature weights

Usage: tools/resource_builder/build_resources.py [--data DIR] [--out DIR]
The data folder defaults to ../shared/data beside the source tree. Running it twice gives
the same files.
"""

from __future__ import annotations

import argparse
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import bcs_text as t  # noqa: E402
import context_trainer  # noqa: E402
import dictionary  # noqa: E402
import repairs  # noqa: E402
import source_files  # noqa: E402
import sources  # noqa: E402
from layer1 import Layer1  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


def is_held_back(line_number: int) -> bool:
    """Every tenth line of the training texts is kept out of the counts that tune the
    context model's thresholds (and only of those)."""
    return line_number % 10 == 9


def log(msg: str):
    print("[builder] " + msg, file=sys.stderr, flush=True)


class Data:
    def __init__(self, data_dir: str):
        d = lambda *p: os.path.join(data_dir, *p)  # noqa: E731
        self.sethr_path = d("text", "sethr_train.txt")
        self.wiki_path = d("text", "hrwiki_bert_restored.txt")
        log("expanding hunspell dictionaries")
        self.hr = sources.hunspell_forms("hr_HR")
        self.bs = sources.hunspell_forms("bs_BA")
        self.sr = sources.hunspell_forms("sr_Latn_RS")
        self.yat = sources.read_yat_lexicon(d("lexicon", "hbs_yat_lexicon.tsv.gz"))
        self.reflex_variants = repairs.reflex_variants(self.yat, self.hr)
        log("reading frequency lists")
        self.sub_hr = sources.read_frequency_list(d("frequency", "fw2018_hr_50k.txt"))
        self.sub_bs = sources.read_frequency_list(d("frequency", "fw2018_bs_50k.txt"))
        self.sub_sr = sources.read_frequency_list(d("frequency", "fw2018_sr_50k.txt"))
        total = sum(self.sub_hr.values())
        self.wordfreq = sources.read_wordfreq(d("frequency", "wordfreq_small_sh.tsv"), total)
        log("counting the training texts")
        self.sethr = sources.TextCounts.read(self.sethr_path, cased=True)
        self.wiki = sources.TextCounts.read(self.wiki_path, cased=False)


def ijekavian_inputs(data: Data, texts: list) -> tuple:
    hr_low = {f.lower() for f in data.hr}
    # Ekavian forms stay out unless the Croatian dictionary lists them as words.
    def keep(low):
        return data.yat.get(low) != "e" or low in hr_low
    bs_ije = {f for f in data.bs if keep(f.lower())}
    sr_ije = {f for f in data.sr if data.yat.get(f.lower()) == "je"}
    inputs = dictionary.Inputs(noisy=[data.sub_hr, data.wordfreq], texts=texts,
                               lexicon=[data.hr, bs_ije], lexicon_extra=[sr_ije],
                               doubtful=data.reflex_variants)
    return inputs, keep


# Surnames in -ić/-ič in their cases, and their possessive adjectives.
SURNAME = re.compile("i[ćč](a|u|em|om|i|e|ima|ev|eva|evu|evi|eve|evo|evih|evim|evima|evom|evoj|evog)?$")


def with_surnames(forms: dict, data: Data) -> dict:
    """Adds, at frequency 1, the Serbian dictionary's capitalized forms of surnames in -ić/-ič
    (the commonest unknown words of news text) whose token key the dictionary does not know
    yet. Ekavian and wrong-reflex spellings stay out."""
    keys = {t.key(f) for f in forms}
    out = dict(forms)
    for f in sorted(data.sr):
        low = f.lower()
        if not f[:1].isupper() or not SURNAME.search(low):
            continue
        if data.yat.get(low) == "e" or low in data.reflex_variants or t.is_acronym_shape(f):
            continue
        if t.key(f) not in keys:
            out[f] = 1
    return out


def ekavian_inputs(data: Data) -> tuple:
    def keep(low):
        return data.yat.get(low) != "je"
    noisy = [data.sub_sr, data.sub_bs, data.wordfreq]
    counted = set()
    for c in noisy:
        counted |= set(c)
    # Of the Serbian dictionary's forms, those that matter for restoring diacritics: forms
    # with diacritics and their plain twins, and forms the frequency lists count.
    sr_keys = {}
    for f in data.sr:
        if keep(f.lower()):
            sr_keys.setdefault(t.key(f), []).append(f)
    sr_eka = set()
    for forms in sr_keys.values():
        if len(forms) > 1 or any(t.has_diacritics(f) for f in forms):
            sr_eka.update(forms)
        else:
            sr_eka.update(f for f in forms if f.lower() in counted)
    yat_eka = {w for w, r in data.yat.items() if r == "e"}
    inputs = dictionary.Inputs(noisy=noisy, texts=[], lexicon=[sr_eka],
                               lexicon_extra=[yat_eka])
    return inputs, keep


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--data", default=os.path.join(ROOT, "..", "shared", "data"))
    parser.add_argument("--out", default=os.path.join(ROOT, "resources"))
    args = parser.parse_args(argv)
    if not os.path.isdir(args.data):
        log("no data folder at %s" % args.data)
        return 1
    start = time.time()
    data = Data(args.data)
    os.makedirs(args.out, exist_ok=True)
    out = lambda name: os.path.join(args.out, name)  # noqa: E731

    inputs, keep = ijekavian_inputs(data, [data.sethr, data.wiki])
    ije = with_surnames(dictionary.build(inputs, keep), data)
    n = source_files.write(out("dict_ije.tsv.xz"), "form\tfrequency", ije.items())
    log("dict_ije: %d forms" % n)

    inputs, keep = ekavian_inputs(data)
    eka = dictionary.build(inputs, keep)
    n = source_files.write(out("dict_eka.tsv.xz"), "form\tfrequency", eka.items())
    log("dict_eka: %d forms" % n)

    eka_low = {f.lower() for f in eka}
    typed = set(data.sub_hr) | set(data.sub_bs) | set(data.sub_sr) | set(data.wordfreq)
    pairs = repairs.build(ije, data.yat, eka_low, typed)
    n = source_files.write(out("jeije_repairs.tsv.xz"), "key\ttarget", pairs.items())
    log("jeije_repairs: %d pairs" % n)

    # The context model is trained on every line; its thresholds are chosen on the
    # held-back lines with a model and a dictionary that did not see them.
    log("training the context model")
    tune_inputs, tune_keep = ijekavian_inputs(data, [
        sources.TextCounts.read(data.sethr_path, True, is_held_back),
        sources.TextCounts.read(data.wiki_path, False, is_held_back)])
    tune_layer = Layer1(with_surnames(dictionary.build(tune_inputs, tune_keep), data), pairs)
    model = context_trainer.train(
        final_layer=Layer1(ije, pairs), tune_layer=tune_layer,
        texts=[(data.sethr_path, True), (data.wiki_path, False)], held_back=is_held_back)
    n = source_files.write(out("context_meta.tsv.xz"),
                           "stem\tform\tlogprior\tlog_default\tthreshold\tenabled", model.meta_rows())
    log("context_meta: %d rows" % n)
    n = source_files.write(out("context_weights.tsv.xz"), "stem\tform\tfeature\tlogp",
                           model.weight_rows())
    log("context_weights: %d rows" % n)
    log("done in %.0f s" % (time.time() - start))
    return 0


if __name__ == "__main__":
    sys.exit(main())
