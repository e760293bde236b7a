#!/usr/bin/python3
"""Builds the resource sources in resources/ from the language data and Debian's hunspell
dictionaries (hunspell-hr, hunspell-bs, hunspell-sr):

    dict_ije.tsv.xz        ijekavian forms and frequencies
    dict_eka.tsv.xz        ekavian forms and frequencies
    jeije_repairs.tsv.xz   token key -> ijekavian form
    context_meta.tsv.xz    context model: forms of each ambiguous stem, priors, thresholds
    context_weights.tsv.xz context model: feature weights

Usage: tools/resource_builder/build_resources.py [--data DIR] [--out DIR] [--cache DIR]
                                                 [--context-only]
The data folder defaults to ../shared/data beside the source tree. Running it twice gives
the same files. With --cache, a run keeps its dictionaries and repair pairs in that folder;
--context-only then trains and writes only the context model from them (minutes instead of
the whole build, for work on the model alone).
"""

from __future__ import annotations

import argparse
import functools
import os
import pickle
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import bcs_text as t  # noqa: E402
import context_trainer  # noqa: E402
import dictionary  # noqa: E402
import parallel  # noqa: E402
import repairs  # noqa: E402
import source_files  # noqa: E402
import sources  # noqa: E402
from layer1 import Layer1  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


def is_held_back(line_number: int) -> bool:
    """Every tenth line of the training texts is kept out of the counts that tune the
    context model's thresholds (and only of those)."""
    return line_number % 10 == 9


_START = time.time()


def log(msg: str):
    print("[builder] %5.1f s  %s" % (time.time() - _START, msg), file=sys.stderr, flush=True)


class Texts:
    """The training texts: where they are and which variant writes them."""

    def __init__(self, data_dir: str):
        d = lambda *p: os.path.join(data_dir, *p)  # noqa: E731
        self.sethr_path = d("text", "sethr_train.txt")
        self.wiki_path = d("text", "hrwiki_bert_restored.txt")
        self.tweets_ije_path = d("text", "tweets_ije_train.txt")
        self.tweets_eka_path = d("text", "tweets_eka_train.txt")

    def ijekavian_texts(self) -> list:
        """(path, cased) of the ijekavian training texts: news, Wikipedia, tweets."""
        return [(self.sethr_path, True), (self.wiki_path, False), (self.tweets_ije_path, True)]

    def ekavian_texts(self) -> list:
        """The ekavian tweets. (The Croatian texts as further evidence of which plain
        spellings are words did worse on the held-back tweets.)"""
        return [(self.tweets_eka_path, True)]

    def is_informal(self, path: str) -> bool:
        return path in (self.tweets_ije_path, self.tweets_eka_path)


class Data(Texts):
    def __init__(self, data_dir: str):
        super().__init__(data_dir)
        d = lambda *p: os.path.join(data_dir, *p)  # noqa: E731
        log("expanding hunspell dictionaries, reading the lists, counting the texts")
        # The texts are also counted without their held-back lines, for the dictionaries
        # that tune the context model.
        texts = self.ijekavian_texts() + self.ekavian_texts()
        (self.hr, self.bs, self.sr, self.yat, self.sub_hr, self.sub_bs, self.sub_sr,
         self.sethr, self.wiki, self.tweets_ije, self.tweets_eka, *tuning) = parallel.run([
            functools.partial(sources.hunspell_forms, "hr_HR"),
            functools.partial(sources.hunspell_forms, "bs_BA"),
            functools.partial(sources.hunspell_forms, "sr_Latn_RS"),
            functools.partial(sources.read_yat_lexicon, d("lexicon", "hbs_yat_lexicon.tsv.gz")),
            functools.partial(sources.read_frequency_list, d("frequency", "fw2018_hr_50k.txt")),
            functools.partial(sources.read_frequency_list, d("frequency", "fw2018_bs_50k.txt")),
            functools.partial(sources.read_frequency_list, d("frequency", "fw2018_sr_50k.txt")),
            functools.partial(sources.TextCounts.read, self.sethr_path, True),
            functools.partial(sources.TextCounts.read, self.wiki_path, False),
            functools.partial(sources.TextCounts.read, self.tweets_ije_path, True),
            functools.partial(sources.TextCounts.read, self.tweets_eka_path, True),
        ] + [functools.partial(sources.TextCounts.read, path, cased, is_held_back) for path, cased in texts])
        self.tuning_counts = dict(zip((path for path, _ in texts), tuning))
        self.reflex_variants = repairs.reflex_variants(self.yat, self.hr)
        total = sum(self.sub_hr.values())
        self.wordfreq = sources.read_wordfreq(d("frequency", "wordfreq_small_sh.tsv"), total)

    def counts(self, texts: list, skip=None) -> list:
        """The counts of the texts, of all their lines or without the held-back ones (both
        read at start-up); other lines to skip are read anew."""
        if skip is None:
            read = {self.sethr_path: self.sethr, self.wiki_path: self.wiki,
                    self.tweets_ije_path: self.tweets_ije, self.tweets_eka_path: self.tweets_eka}
        elif skip is is_held_back:
            read = self.tuning_counts
        else:
            return [sources.TextCounts.read(path, cased, skip) for path, cased in texts]
        return [read[path] for path, _cased in texts]


def ijekavian_inputs(data: Data, texts: list, informal: list = ()) -> tuple:
    hr_low = {f.lower() for f in data.hr}
    # Ekavian forms stay out unless the Croatian dictionary lists them as words.
    def keep(low):
        return data.yat.get(low) != "e" or low in hr_low
    bs_ije = {f for f in data.bs if keep(f.lower())}
    sr_ije = {f for f in data.sr if data.yat.get(f.lower()) == "je"}
    inputs = dictionary.Inputs(noisy=[data.sub_hr, data.wordfreq], texts=texts, informal=list(informal),
                               informal_ratio=INFORMAL_RATIO,
                               lexicon=[data.hr, bs_ije], lexicon_extra=[sr_ije],
                               doubtful=data.reflex_variants, overrule_listing=OVERRULE_LISTING,
                               stray_share=STRAY_SHARE)
    return inputs, keep


# Clean-text use of a twin with diacritics from which its plain spelling's listing in a
# lexicon no longer keeps the plain spelling's noisy count (see dictionary.Inputs).
OVERRULE_LISTING = 20
# The share of its twin's noisy count below which a listed spelling's own noisy count is
# taken for the twin typed without diacritics (dictionary.Inputs). Of 0.03, 0.1 and 0.25, the
# one with the fewest errors on the held-back tenth (Layers 1 and 1.5, dictionaries and model
# that had not seen it); no share at all did as well as 0.03.
STRAY_SHARE = 0.25
# The ratio at which an informal text knows a plain twin as a word (dictionary.Inputs),
# chosen on the held-back tenth of the tweets with dictionaries that had not seen them.
INFORMAL_RATIO = 3.0

# Native uses by which the other variant's texts vouch for a word of an unknown key.
MIN_NATIVE = 2

# Surnames in -ić/-ič in their cases, and their possessive adjectives.
SURNAME = re.compile("i[ćč](a|u|em|om|i|e|ima|ev|eva|evu|evi|eve|evo|evih|evim|evima|evom|evoj|evog)?$")


def with_surnames(forms: dict, data: Data) -> dict:
    """Adds, at frequency 1, the Serbian dictionary's capitalized forms of surnames in -ić/-ič
    (the commonest unknown words of news text) whose token key the dictionary does not know
    yet. Ekavian and wrong-reflex spellings stay out."""
    keys = {t.key(f) for f in forms}
    out = dict(forms)
    for f in data.sr:
        low = f.lower()
        if not f[:1].isupper() or not SURNAME.search(low):
            continue
        if data.yat.get(low) == "e" or low in data.reflex_variants or t.is_acronym_shape(f):
            continue
        if t.key(f) not in keys:
            out[f] = 1
    return out


def with_inflections(forms: dict, data: Data) -> dict:
    """Adds, at frequency 1, lower-case forms with diacritics of the Serbian dictionary whose
    token key is unknown but whose stem (the key without its last three letters, for keys of
    seven letters or more) the dictionary knows: further inflections of known words
    (darovavši, izmještanjem). Ekavian and wrong-reflex spellings stay out."""
    keys = {t.key(f) for f in forms}
    stems = {k[:-3] for k in keys if len(k) >= 7}
    out = dict(forms)
    for f in data.sr:
        if f[:1].isupper() or not t.has_diacritics(f):
            continue
        k = t.key(f)
        if len(k) < 7 or k in keys or k[:-3] not in stems:
            continue
        if data.yat.get(f) == "e" or f in data.reflex_variants:
            continue
        out[f] = 1
    return out


def ekavian_inputs(data: Data, texts: list, informal: list = ()) -> tuple:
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
    inputs = dictionary.Inputs(noisy=noisy, texts=texts, informal=list(informal),
                               informal_ratio=INFORMAL_RATIO, lexicon=[sr_eka],
                               lexicon_extra=[yat_eka], overrule_listing=OVERRULE_LISTING,
                               stray_share=STRAY_SHARE)
    return inputs, keep


def _split(data: Data, texts: list, skip) -> tuple:
    """The counts of the texts, as (clean, informal)."""
    counts = data.counts(texts, skip)
    clean = [c for (path, _), c in zip(texts, counts) if not data.is_informal(path)]
    informal = [c for (path, _), c in zip(texts, counts) if data.is_informal(path)]
    return clean, informal


def ijekavian_dictionary(data: Data, skip=None) -> dict:
    inputs, keep = ijekavian_inputs(data, *_split(data, data.ijekavian_texts(), skip))
    forms = with_inflections(with_surnames(dictionary.build(inputs, keep), data), data)
    return dictionary.with_unknown_keys(forms, data.counts(data.ekavian_texts(), skip), keep,
                                        data.reflex_variants, MIN_NATIVE)


def ekavian_dictionary(data: Data, skip=None) -> dict:
    inputs, keep = ekavian_inputs(data, *_split(data, data.ekavian_texts(), skip))
    return dictionary.with_unknown_keys(dictionary.build(inputs, keep),
                                        data.counts(data.ijekavian_texts(), skip), keep,
                                        min_native=MIN_NATIVE)


def train_report() -> dict:
    return context_trainer.train.report


CACHE_FILE = "dictionaries.pickle"


def build_dictionaries(data: Data, out) -> tuple:
    """The dictionaries and the repair pairs, written to their sources; also the dictionaries
    that tune the context model without the held-back lines. Returns (ije, eka, tune_ije,
    tune_eka, pairs) and the background writers to finish."""
    log("building the dictionaries")
    ije, eka, tune_ije, tune_eka = parallel.run([
        functools.partial(ijekavian_dictionary, data), functools.partial(ekavian_dictionary, data),
        functools.partial(ijekavian_dictionary, data, is_held_back),
        functools.partial(ekavian_dictionary, data, is_held_back)])
    log("dict_ije: %d forms, dict_eka: %d forms" % (len(ije), len(eka)))
    # Compressing them takes a while; it goes on beside the training of the context model.
    writing = parallel.start([
        functools.partial(source_files.write, out("dict_ije.tsv.xz"), "form\tfrequency", ije.items()),
        functools.partial(source_files.write, out("dict_eka.tsv.xz"), "form\tfrequency", eka.items())])

    eka_low = {f.lower() for f in eka}
    typed = set(data.sub_hr) | set(data.sub_bs) | set(data.sub_sr) | set(data.wordfreq)
    # Every pair, also of spellings no list counts: the lists are small, and the news write
    # words they never hold (unaprediti, dobrosusedskih).
    pairs = repairs.build(ije, data.yat, eka_low, typed)
    n = source_files.write(out("jeije_repairs.tsv.xz"), "key\ttarget", pairs.items())
    log("jeije_repairs: %d pairs" % n)
    return (ije, eka, tune_ije, tune_eka, pairs), writing


def build_context_model(texts: Texts, dictionaries: tuple, out):
    # One context model serves both variants: it is trained on every line of the texts of
    # both, each judged by its own dictionary; its thresholds are chosen on the held-back
    # lines with models and dictionaries that did not see them.
    ije, eka, tune_ije, tune_eka, pairs = dictionaries
    log("training the context model")
    model = context_trainer.train(
        final=[(Layer1(ije, pairs), texts.ijekavian_texts()), (Layer1(eka, pairs), texts.ekavian_texts())],
        tune=[(Layer1(tune_ije, pairs), texts.ijekavian_texts()), (Layer1(tune_eka, pairs), texts.ekavian_texts())],
        held_back=is_held_back, log=log)
    log("context model: threshold %.2f, %d stems, %d disabled, held-back gain %d of %d" % (
        train_report()["threshold"], train_report()["stems"], len(train_report()["disabled"]),
        train_report()["held_back_gain"], train_report()["judged"]))
    n = source_files.write(out("context_meta.tsv.xz"),
                           "stem\tform\tlogprior\tlog_default\tthreshold\tenabled", model.meta_rows())
    log("context_meta: %d rows" % n)
    n = source_files.write(out("context_weights.tsv.xz"), "stem\tform\tfeature\tlogp",
                           model.weight_rows())
    log("context_weights: %d rows" % n)


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--data", default=os.path.join(ROOT, "..", "shared", "data"))
    parser.add_argument("--out", default=os.path.join(ROOT, "resources"))
    parser.add_argument("--cache", help="folder that keeps the dictionaries between runs")
    parser.add_argument("--context-only", action="store_true",
                        help="train only the context model, from the dictionaries in --cache")
    args = parser.parse_args(argv)
    if not os.path.isdir(args.data):
        log("no data folder at %s" % args.data)
        return 1
    if args.context_only and not args.cache:
        log("--context-only needs --cache")
        return 2
    start = time.time()
    os.makedirs(args.out, exist_ok=True)
    out = lambda name: os.path.join(args.out, name)  # noqa: E731
    cache = os.path.join(args.cache, CACHE_FILE) if args.cache else None
    writing = []
    if args.context_only:
        if not os.path.isfile(cache):
            log("no dictionaries in %s: run once with --cache first" % args.cache)
            return 1
        with open(cache, "rb") as f:
            dictionaries = pickle.load(f)
        texts = Texts(args.data)
    else:
        texts = Data(args.data)
        dictionaries, writing = build_dictionaries(texts, out)
        if cache:
            os.makedirs(args.cache, exist_ok=True)
            with open(cache + ".tmp", "wb") as f:
                pickle.dump(dictionaries, f, protocol=pickle.HIGHEST_PROTOCOL)
            os.replace(cache + ".tmp", cache)
    build_context_model(texts, dictionaries, out)
    parallel.finish(writing)
    log("done in %.0f s" % (time.time() - start))
    return 0


if __name__ == "__main__":
    sys.exit(main())
