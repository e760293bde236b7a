"""A model of the engine's dictionary layer, used by the builder to measure a dictionary
while it is being built and to find the words that stay ambiguous (the context model's
stems). It decides words exactly as the engine does.
"""

from __future__ import annotations

from collections import defaultdict

import bcs_text as t

FORCED_DOMINANT = set("""bas bicima boze brace ces cestica cestice cime cin cina cine cini cinom cinu
drazi druzi dusi duzi duzina duzine duzinom duzinu feste gaca ispusta jamce jamci kazete koce koci
kolaca kuci laze lazi leci lisca losa losom losu muza muzem navuci necem oci odreci palaca pecat
peci picka picku placem plast pobacaj podrsci podrska podrsku pokaze pokazi pokazu pokusaj pokusaju
pokusala pokusali pokusalo pokusam pokusamo pokusao pokusat pokusate pokusati pomaze postar povlaci
prednjaci prepusta prepusteni pusi pustaju pustali pustam pustati sipak sipke sire siri sirila
sirili sirim sirio siriti slazu spinat stap steci sto teci trazi trosku tuce ukucana ukucani usiju
uzi vazi visak vise viska viskom vlascu vrsi zamisljeno zazivi zelja zeljan zelje zelju zena zenom
zenska zenske zenski zenskih zenskim zensko zenskog zenskom zensku zenu zidov""".split())
FORCED_LOWER_ONLY = {"los"}
STO_NEXT = set("dana godina grama hiljada kilometara maraka metara pedeset posto puta tisuca".split())
STO_PREV = set("okrugli pregovaracki radni svedski zadnjih".split())
CAK_PREV = {"cik", "zig"}
LOS_NEXT = ("angel", "andjel", "rosales", "santos", "alamos", "blancos")

NON_WORD, UNCHANGED, DETERMINISTIC, AMBIGUOUS, OOV = (
    "non_word", "unchanged", "deterministic", "ambiguous", "out_of_vocab")


class Layer1:
    def __init__(self, forms: dict, repairs: dict | None = None, ratio: float = 50.0):
        """forms: diacritic form -> frequency; repairs: key -> target."""
        self.by_stripped = defaultdict(list)
        for form, freq in forms.items():
            self.by_stripped[t.strip(form)].append((form, freq))
        self.repairs = repairs or {}
        self.ratio = ratio
        self._decisions = {}    # token -> decision: texts repeat their words

    def candidates(self, token: str) -> list:
        k = t.key(token)
        spellings = []
        for s in (k, t.capitalize(k), t.strip(token)):
            if s not in spellings:
                spellings.append(s)
        totals = defaultdict(int)
        for s in spellings:
            for form, freq in self.by_stripped.get(s, ()):
                totals[form] += freq
        cands = sorted(totals.items(), key=lambda p: (-p[1], p[0]))
        if not t.is_acronym_shape(token):
            cands = [c for c in cands if not t.is_acronym_shape(c[0])]
        return cands

    def decide(self, token: str) -> tuple:
        decision = self._decisions.get(token)
        if decision is None:
            decision = self._decisions[token] = self._decide(token)
        return decision

    def _decide(self, token: str) -> tuple:
        if not t.is_word(token):
            return token, NON_WORD
        cands = self.candidates(token)
        if not cands:
            target = self.repairs.get(t.key(token))
            if target is None:
                return token, OOV
            out = t.apply_case(token, target)
            return out, (UNCHANGED if out == token else DETERMINISTIC)
        k = t.key(token)
        forced = not t.is_acronym_shape(token) and (
            k in FORCED_DOMINANT or (k in FORCED_LOWER_ONLY and token == token.lower()))
        if not forced and len(cands) >= 2:
            f1, f2 = cands[0][1], cands[1][1]
            if f2 < 1 or f1 / f2 < self.ratio:
                return token, AMBIGUOUS
        out = t.apply_case(token, cands[0][0])
        return out, (UNCHANGED if out == token else DETERMINISTIC)

    def correct_words(self, words: list) -> list:
        """Decisions (output, kind) for a list of word tokens, forced exceptions applied."""
        decisions = [self.decide(w) for w in words]
        keys = [t.key(w) for w in words]
        for i, (w, (out, kind)) in enumerate(zip(words, decisions)):
            k = keys[i]
            p = keys[i - 1] if i > 0 else None
            n = keys[i + 1] if i + 1 < len(words) else None
            # Undecided words are reset too, so that no later layer changes them.
            reset = (k == "vice" and n == "versa") \
                or (k == "sto" and (n in STO_NEXT or p in STO_PREV)) \
                or (k == "los" and n is not None and n.startswith(LOS_NEXT)) \
                or (k == "cak" and p in CAK_PREV)
            if reset:
                decisions[i] = (w, UNCHANGED)
        return decisions
