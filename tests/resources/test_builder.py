"""Tests of the resource builder on small fixtures (no language data needed)."""

import os
import sys
import tempfile
import unittest
from collections import Counter
from unittest import mock

sys.path.insert(0, os.environ.get("TARNOVEL_BUILDER_DIR", os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "resource_builder")))

import dictionary  # noqa: E402
import hunspell_expander  # noqa: E402
import repairs  # noqa: E402
import source_files  # noqa: E402
import sources  # noqa: E402


def write(dir_, name, text, encoding="utf-8"):
    path = os.path.join(dir_, name)
    with open(path, "wb") as f:
        f.write(text.encode(encoding))
    return path


LONG_FLAGS_AFF = """SET UTF-8
FLAG long
FULLSTRIP
NEEDAFFIX ZZ
FORBIDDENWORD ZN

AF 4
AF ZZ # 1
AF AAPB # 2
AF ABZZ # 3
AF ZN # 4

SFX AA Y 3
SFX AA a e a
SFX AA a om [^k]a
SFX AA 0 ma .

SFX AB N 2
SFX AB ati am ati
SFX AB ati ati ati

PFX PB Y 1
PFX PB 0 naj .
"""

LONG_FLAGS_DIC = """5
žena/2
ruka/2
kopati/3
zabranjen/4
korijen/1
"""


class HunspellExpanderTest(unittest.TestCase):
    def test_two_letter_flags_aliases_conditions_and_cross_products(self):
        with tempfile.TemporaryDirectory() as d:
            forms = hunspell_expander.expand(write(d, "x.aff", LONG_FLAGS_AFF), write(d, "x.dic", LONG_FLAGS_DIC))
        expected = {
            # suffixes with strip and condition; [^k]a keeps "rukom" out
            "žena", "žene", "ženom", "ženama", "ruka", "ruke", "rukama",
            # the prefix alone and crossed with each suffix
            "najžena", "najžene", "najženom", "najženama", "najruka", "najruke", "najrukama",
            # a stem that needs an affix appears only affixed; FULLSTRIP lets "ati" go whole
            "kopam", "kopati",
        }
        self.assertEqual(forms, expected)

    def test_numeric_flags_and_single_byte_encoding(self):
        aff = "SET ISO8859-2\nFLAG num\nSFX 12 Y 1\nSFX 12 a i a\nPFX 7 N 1\nPFX 7 0 ne .\n"
        dic = "2\nkuća/12,7\nšuma\n"
        with tempfile.TemporaryDirectory() as d:
            forms = hunspell_expander.expand(write(d, "x.aff", aff, "iso-8859-2"),
                                             write(d, "x.dic", dic, "iso-8859-2"))
        # PFX 7 does not cross with the suffix.
        self.assertEqual(forms, {"kuća", "kući", "nekuća", "šuma"})

    def test_single_letter_flags(self):
        aff = "SET UTF-8\nSFX A Y 2\nSFX A 0 a [^a]\nSFX A 0 u [^a]\n"
        dic = "2\nlav/A\nbaka/A\n"
        with tempfile.TemporaryDirectory() as d:
            forms = hunspell_expander.expand(write(d, "x.aff", aff), write(d, "x.dic", dic))
        self.assertEqual(forms, {"lav", "lava", "lavu", "baka"})


class DictionaryBuildTest(unittest.TestCase):
    def text(self, lines, cased=True):
        counts = sources.TextCounts()
        for line in lines:
            counts.add_line(line, cased)
        return counts

    def test_plain_twins_of_noisy_lists_count_only_where_a_clean_source_knows_them(self):
        noisy = Counter({"će": 800, "ce": 40, "kuća": 500, "kuca": 30, "čak": 900, "cak": 50, "sef": 9, "šef": 90})
        cases = [
            # (what the clean sources know, forms expected with their frequency)
            ("nothing", [], [], {"će": 800, "kuća": 500, "čak": 900, "šef": 90}),
            ("a dictionary lists the plain word", [{"kuca", "cak"}], [],
             {"će": 800, "kuća": 500, "kuca": 30, "čak": 900, "cak": 50, "šef": 90}),
            # A text knows "sef" natively; "ce" only inside a hyphenated foreign name.
            ("a text uses it", [], ["Sef je otvoren.", "Taj sef je star.", "Mao Ce-tung je bio tu."],
             {"će": 800, "kuća": 500, "čak": 900, "šef": 90, "sef": 9 + 2, "je": 3, "otvoren": 1,
              "taj": 1, "star": 1, "mao": 1, "Ce": 1, "tung": 1, "bio": 1, "tu": 1}),
        ]
        for name, lexicon, lines, expected in cases:
            with self.subTest(name):
                texts = [self.text(lines)] if lines else []
                got = dictionary.build(dictionary.Inputs(noisy=[noisy], texts=texts, lexicon=lexicon))
                self.assertEqual(got, expected)

    def test_an_informal_text_knows_a_plain_twin_only_at_a_fair_share_of_its_twin(self):
        # People who type diacritics still drop one now and then ("ce"), while "nas" is a
        # word of its own; a lexicon lists both plain spellings.
        noisy = Counter({"će": 800, "ce": 40, "naš": 200, "nas": 300})
        lines = ["To će biti."] * 25 + ["Ja ce doći."] * 2 + ["Vidio nas je."] * 10 + ["Naš grad."] * 20
        cases = [
            # (name, informal ratio, overrule listing, expected "ce", expected "nas")
            ("a fair share keeps the count, a stray does not", 10.0, 20, 2, 300 + 10),
            ("the listing kept when not overruled", 10.0, None, 40 + 2, 300 + 10),
            ("the twin too rare in the text to overrule", 10.0, 30, 40 + 2, 300 + 10),
            ("a stricter ratio drops the real word too", 1.0, 20, 2, 10),
        ]
        for name, ratio, overrule, ce, nas in cases:
            with self.subTest(name):
                got = dictionary.build(dictionary.Inputs(
                    noisy=[noisy], informal=[self.text(lines)], informal_ratio=ratio,
                    overrule_listing=overrule, lexicon=[{"ce", "nas"}]))
                self.assertEqual((got["ce"], got["nas"], got["će"]), (ce, nas, 800 + 25))

    def test_lexicon_forms_without_counts_get_frequency_one_and_keep_their_case(self):
        got = dictionary.build(dictionary.Inputs(noisy=[Counter({"zagreb": 70, "žena": 9})],
                                                 lexicon=[{"Zagreb", "žena", "ženu", "NATO"}]))
        # An acronym is stored in lower case: typed as an acronym it still finds its form,
        # and a lower-case word never loses its candidates to an acronym-shaped one.
        self.assertEqual(got, {"Zagreb": 70, "žena": 9, "ženu": 1, "nato": 1})

    def test_split_and_doubtful_reflexes(self):
        noisy = Counter({"vrijeme": 100, "vreme": 80, "reka": 30, "rijeka": 60, "uvjek": 5})
        got = dictionary.build(dictionary.Inputs(noisy=[noisy], doubtful={"reka", "uvjek"}),
                               keep=lambda w: w != "vreme")
        self.assertEqual(got, {"vrijeme": 100, "rijeka": 60})
        # Informal writers slip into them often; their texts do not vouch for one.
        got = dictionary.build(dictionary.Inputs(noisy=[noisy], doubtful={"reka", "uvjek"},
                                                 informal=[self.text(["Uvjek isto."] * 12)]),
                               keep=lambda w: w != "vreme")
        self.assertNotIn("uvjek", got)
        self.assertEqual(got["isto"], 12)

    def test_spellings_with_diacritics_dropped_or_confused_count_only_where_known(self):
        # Subtitle lists hold "hoćeš" also as "hoceš" and "hočeš"; "vrača" beside "vraća" and
        # "čete" beside "ćete" are words of their own.
        noisy = Counter({"hoćeš": 1000, "hoceš": 60, "hočeš": 20, "vraća": 500, "vrača": 30,
                         "ćete": 900, "čete": 40, "petrović": 300, "petrovič": 25})
        known = {"hoćeš", "vraća", "ćete"}
        cases = [
            # (name, lexicon, informal lines, spellings kept)
            # A confusion counts only against a known twin: two unknown spellings
            # ("petrović", "petrovič") keep each other.
            ("nothing vouches for them", [known], [], known | {"petrović", "petrovič"}),
            ("listed words of their own", [known | {"vrača", "čete"}], [],
             known | {"vrača", "čete", "petrović", "petrovič"}),
            ("a known twin", [known | {"Petrović"}], [], known | {"Petrović"}),
            ("a text uses the partial spelling", [known], ["Ti hoceš?"] * 2,
             known | {"hoceš", "petrović", "petrovič", "ti"}),
        ]
        for name, lexicon, lines, kept in cases:
            with self.subTest(name):
                informal = [self.text(lines)] if lines else []
                got = dictionary.build(dictionary.Inputs(noisy=[noisy], lexicon=lexicon, informal=informal))
                self.assertEqual(set(got), kept)
                self.assertEqual(got["hoćeš"], 1000)

    def test_an_extra_lexicon_adds_keys_but_not_plain_twins(self):
        # A lexicon gathered from messages lists words as they were typed.
        got = dictionary.build(dictionary.Inputs(noisy=[Counter({"nameštanja": 4})],
                                                 lexicon_extra=[{"namestanja", "nameštanja", "pomešaju", "zavet"}]))
        self.assertEqual(got, {"nameštanja": 4, "pomešaju": 1, "zavet": 1})

    def test_a_listed_spelling_counted_below_a_share_of_its_twin_is_its_twin_typed_plain(self):
        # "kljuc" (pecks) is a word, but the lists count it no more often than they count
        # "ključ" typed without diacritics; "nas" is a word that stands on its own.
        noisy = Counter({"ključ": 3000, "kljuc": 150, "naš": 200, "nas": 300})
        for share, kljuc in [(None, 150), (0.1, 1), (0.04, 150)]:
            with self.subTest(share=share):
                got = dictionary.build(dictionary.Inputs(noisy=[noisy], lexicon=[{"kljuc", "nas"}],
                                                         stray_share=share))
                self.assertEqual((got["kljuc"], got["nas"], got["ključ"]), (kljuc, 300, 3000))

    def test_the_other_variants_texts_add_only_keys_the_dictionary_lacks(self):
        forms = {"ljepše": 40, "djevojka": 90, "čaj": 30}
        other = self.text(["Danas je Čilić otišo.", "Sad je Čilić otišo kući.", "Lepše je, devojka pije caj.",
                           "Lepše je, devojka pije čaj.", "Šakira pjeva."])
        got = dictionary.with_unknown_keys(forms, [other], keep=lambda w: w != "devojka")
        added = {f: n for f, n in got.items() if f not in forms}
        # Only keys with a spelling with diacritics used natively twice; "lepše" is another
        # reflex of "ljepše", "devojka" is refused, "caj" belongs to a known key, and
        # "Šakira" stood once.
        self.assertEqual(added, {"Čilić": 2, "otišo": 2})
        self.assertEqual({f: got[f] for f in forms}, forms)
        self.assertEqual(dictionary.with_unknown_keys(forms, [other], min_native=1)["šakira"], 1)


class RepairsTest(unittest.TestCase):
    def test_ekavian_and_wrong_reflex_spellings_point_at_known_ijekavian_forms(self):
        ije = {"vrijeme": 500, "mlijeko": 80, "uvijek": 900, "dijete": 300, "mjesto": 400,
               "mlijeka": 20, "rijeka": 40, "reći": 300}
        yat = {w: "je" for w in ije if w != "reći"}
        yat.update({"vreme": "e", "mleko": "e", "uvek": "e", "mesto": "e"})
        got = repairs.build(ije, yat, eka_forms={"dete"})
        for key, target in [("vreme", "vrijeme"), ("mleko", "mlijeko"), ("uvek", "uvijek"), ("dete", "dijete"),
                            ("mesto", "mjesto"), ("uvjek", "uvijek"), ("mljeko", "mlijeko"), ("djete", "dijete"),
                            ("mijesto", "mjesto")]:
            self.assertEqual(got.get(key), target, key)
        # "reka" is not known as ekavian here; a key that is a word itself is never repaired.
        self.assertNotIn("reka", got)
        self.assertFalse(set(got) & {"vrijeme", "reci", "rijeka"})

    def test_forms_outside_the_yat_lexicon_are_paired_where_their_variant_is_seen(self):
        ije = {"dijete": 300, "linije": 200, "svijeta": 90}
        # A final "ije" is a case ending: "line" and "linje" are not paired with "linije".
        got = repairs.build(ije, yat={}, eka_forms={"dete", "sveta", "line"}, typed={"djete", "linje"})
        self.assertEqual(got, {"dete": "dijete", "djete": "dijete", "sveta": "svijeta"})

    def test_the_most_frequent_target_wins_a_shared_key(self):
        ije = {"cijeli": 10, "cjeli": 90}
        got = repairs.build(ije, {"cijeli": "je", "cjeli": "je"}, eka_forms={"celi"})
        self.assertEqual(got["celi"], "cjeli")


class SourceFilesTest(unittest.TestCase):
    def test_same_rows_give_the_same_bytes_in_code_point_order(self):
        with tempfile.TemporaryDirectory() as d:
            a, b = os.path.join(d, "a.tsv.xz"), os.path.join(d, "b.tsv.xz")
            source_files.write(a, "form\tfrequency", [("žena", 5), ("zena", 1), ("Zagreb", 3)])
            source_files.write(b, "form\tfrequency", [("Zagreb", 3), ("žena", 5), ("zena", 1)])
            with open(a, "rb") as fa, open(b, "rb") as fb:
                self.assertEqual(fa.read(), fb.read())
            self.assertEqual(source_files.read(a), [["Zagreb", "3"], ["zena", "1"], ["žena", "5"]])

    def test_a_field_with_a_line_break_is_refused(self):
        with tempfile.TemporaryDirectory() as d:
            with self.assertRaises(ValueError):
                source_files.write(os.path.join(d, "x.tsv.xz"), "h", [("a\nb", 1)])


class ContextTrainerTest(unittest.TestCase):
    def test_features_are_those_the_engine_builds(self):
        import context_trainer as ct
        self.assertEqual(ct.featurize(ct.context(["a", "b", "c"], 1)), ["p-1=a", "b=a", "p1=c", "b=c"])
        ctx = ct.context(list("abcdefghijklm"), 6)
        self.assertEqual([o for o, _ in ctx], [-5, -4, -3, -2, -1, 1, 2, 3, 4, 5])

    def test_a_stem_learns_its_forms_from_the_words_around_them(self):
        import context_trainer as ct

        class Layer:
            def candidates(self, typed):
                return [("nas", 500), ("naš", 400)]

        examples = []
        for i in range(30):
            examples.append(ct.Example("nas", "naš", "nas", ct.featurize(ct.context(["to", "je", "nas", "grad"], 2))))
            examples.append(ct.Example("nas", "nas", "nas", ct.featurize(ct.context(["vidio", "nas", "je"], 1))))
        model = ct.fit([Layer()], examples)
        stem = model.stems["nas"]
        self.assertEqual(stem.predict(ct.featurize(ct.context(["je", "nas", "grad"], 1)))[0], "naš")
        self.assertEqual(stem.predict(ct.featurize(ct.context(["vidio", "nas"], 1)))[0], "nas")
        rows = list(model.meta_rows())
        self.assertEqual([r[:2] for r in rows], [("nas", "nas"), ("nas", "naš")])
        self.assertTrue(all(r[3] == "0.0" for r in rows))

    def test_one_model_takes_the_forms_of_every_variant(self):
        import context_trainer as ct

        class Layer:
            def __init__(self, cands):
                self.cands = cands

            def candidates(self, typed):
                return self.cands

        # "lepse" has a twin only in the ekavian dictionary; "nas" in both.
        ije = Layer([("nas", 500), ("naš", 400)])
        eka = Layer([("naš", 300), ("nas", 200), ("Nas", 5)])
        forms, freqs = ct._forms_of([ije, eka], "nas")
        # Summed over the variants, one spelling per lower-case form.
        self.assertEqual((forms, freqs), (["nas", "naš"], [705, 700]))
        self.assertEqual(ct._forms_of([Layer([]), Layer([("lepše", 9), ("lepse", 1)])], "lepse"),
                         (["lepše", "lepse"], [9, 1]))

    def test_a_stem_that_one_variant_leaves_open_learns_from_the_others_texts(self):
        import context_trainer as ct
        from layer1 import Layer1
        # "kosta" is open only in the ekavian dictionary; the ijekavian one decides it.
        ije = Layer1({"košta": 900, "Kosta": 2, "nas": 50, "naš": 40})
        eka = Layer1({"košta": 30, "Kosta": 20})
        with tempfile.TemporaryDirectory() as d:
            texts = [(write(d, "ije.txt", "To košta mnogo, reče Kosta.\nNaš grad nas zove.\n"), True)]
            for borrow, expected in [(False, [("nas", "naš"), ("nas", "nas")]),
                                     (True, [("kosta", "košta"), ("kosta", "Kosta"), ("nas", "naš"), ("nas", "nas")])]:
                with self.subTest(borrow=borrow):
                    got = ct.collect_all([(ije, texts), (eka, [])], lambda n: True, borrow)
                    self.assertEqual([(ex.stem, ex.gold) for ex in got], expected)


class ContextOnlyRunTest(unittest.TestCase):
    """--cache keeps a run's dictionaries; --context-only retrains only the context model from
    them, and must write what the full run wrote without building a dictionary."""

    TEXT = "Naš grad nas zove.\nVidio nas je naš susjed.\nNaš grad je lijep.\nOn nas zove.\n"

    def data_dir(self, d):
        os.makedirs(os.path.join(d, "text"))
        for name in ("sethr_train.txt", "hrwiki_bert_restored.txt", "tweets_ije_train.txt",
                     "tweets_eka_train.txt"):
            write(os.path.join(d, "text"), name, self.TEXT * 5)
        return d

    def dictionaries(self):
        forms = {"nas": 500, "naš": 400, "grad": 90, "zove": 80, "je": 900}
        return (forms, dict(forms), dict(forms), dict(forms), {})

    def run_builder(self, args, dictionaries=None):
        import build_resources
        calls = []

        def build(data, out):
            calls.append(out)
            return dictionaries, []
        with mock.patch.object(build_resources, "Data", build_resources.Texts), \
                mock.patch.object(build_resources, "build_dictionaries", build), \
                mock.patch.dict(os.environ, {"TARNOVEL_BUILDER_JOBS": "1"}):
            code = build_resources.main(args)
        return code, calls

    def test_a_context_only_run_writes_what_the_full_run_wrote(self):
        with tempfile.TemporaryDirectory() as d:
            data = self.data_dir(os.path.join(d, "data"))
            cache = os.path.join(d, "cache")
            full, again = os.path.join(d, "full"), os.path.join(d, "again")
            code, calls = self.run_builder(["--data", data, "--out", full, "--cache", cache],
                                           self.dictionaries())
            self.assertEqual((code, len(calls)), (0, 1))
            code, calls = self.run_builder(["--data", data, "--out", again, "--cache", cache,
                                            "--context-only"])
            self.assertEqual((code, calls), (0, []))
            for name in ("context_meta.tsv.xz", "context_weights.tsv.xz"):
                with open(os.path.join(full, name), "rb") as a, open(os.path.join(again, name), "rb") as b:
                    self.assertEqual(a.read(), b.read(), name)
            stems = {row[0] for row in source_files.read(os.path.join(again, "context_meta.tsv.xz"))}
            self.assertEqual(stems, {"nas"})
            # Only the context model is written.
            self.assertEqual(sorted(os.listdir(again)), ["context_meta.tsv.xz", "context_weights.tsv.xz"])

    def test_a_context_only_run_without_dictionaries_to_reuse_writes_nothing(self):
        for case, extra, code in [("no cache named", [], 2),
                                  ("an empty cache", ["--cache", "cache"], 1)]:
            with self.subTest(case), tempfile.TemporaryDirectory() as d:
                data = self.data_dir(os.path.join(d, "data"))
                out = os.path.join(d, "out")
                args = ["--data", data, "--out", out, "--context-only"]
                args += [os.path.join(d, x) if x == "cache" else x for x in extra]
                self.assertEqual(self.run_builder(args), (code, []))
                self.assertEqual(os.listdir(out) if os.path.isdir(out) else [], [])


class ParallelTest(unittest.TestCase):
    def test_results_come_back_in_the_order_of_the_steps_whatever_the_workers(self):
        import functools
        import parallel
        steps = [functools.partial(pow, n, 2) for n in range(20)]
        for jobs in ("1", "3", "8"):
            with self.subTest(jobs=jobs), mock.patch.dict(os.environ, {"TARNOVEL_BUILDER_JOBS": jobs}):
                self.assertEqual(parallel.run(steps), [n * n for n in range(20)])

    def test_background_steps_are_waited_for_and_a_failure_is_reported(self):
        import functools
        import parallel
        with tempfile.TemporaryDirectory() as d:
            steps = [functools.partial(write, d, "%d.txt" % n, str(n)) for n in range(3)]
            parallel.finish(parallel.start(steps))
            self.assertEqual(sorted(os.listdir(d)), ["0.txt", "1.txt", "2.txt"])
            # (In a process of its own, or at once where there is one worker.)
            with self.assertRaises((RuntimeError, OSError)):
                parallel.finish(parallel.start([functools.partial(write, os.path.join(d, "missing"), "x", "")]))

    def test_chunks_deal_every_item_once_in_order(self):
        import parallel
        for count, items, expected in [(3, list(range(7)), [[0, 1, 2], [3, 4], [5, 6]]),
                                       (5, [1, 2], [[1], [2]]), (4, [], [[]])]:
            with self.subTest(count=count, items=items):
                self.assertEqual(parallel.chunks(items, count), expected)


if __name__ == "__main__":
    unittest.main()
