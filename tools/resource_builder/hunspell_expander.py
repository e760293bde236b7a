"""Expands a hunspell dictionary (.aff + .dic) into the full list of its word forms.

Only what the Croatian, Bosnian and Serbian dictionaries use is supported: single-letter,
two-letter ("FLAG long") and numeric ("FLAG num") flags, flag aliases (AF), prefixes and
suffixes with conditions, cross products of one prefix with one suffix, FULLSTRIP, and the
flags that remove a form (NEEDAFFIX on the bare stem, FORBIDDENWORD, ONLYINCOMPOUND).
"""

from __future__ import annotations

import re
from dataclasses import dataclass, field


@dataclass(frozen=True)
class AffixRule:
    strip: str
    add: str
    condition: re.Pattern | None  # matched against the end (suffix) or start (prefix)
    flags: frozenset = frozenset()  # continuation flags of the affix itself


@dataclass
class AffixClass:
    kind: str  # "PFX" or "SFX"
    cross: bool
    rules: list = field(default_factory=list)


@dataclass
class AffixFile:
    encoding: str = "UTF-8"
    flag_mode: str = "char"  # "char", "long" or "num"
    aliases: list = field(default_factory=list)  # AF entries, 1-based in the .dic
    classes: dict = field(default_factory=dict)  # flag -> AffixClass
    need_affix: str | None = None
    forbidden: str | None = None
    only_in_compound: str | None = None
    full_strip: bool = False


def split_flags(text: str, mode: str) -> list:
    """Splits a flag field into single flags according to the FLAG mode."""
    if mode == "long":
        return [text[i:i + 2] for i in range(0, len(text) - 1, 2)]
    if mode == "num":
        return [f for f in text.split(",") if f]
    return list(text)


def compile_condition(cond: str, suffix: bool) -> re.Pattern | None:
    if cond in ("", "."):
        return None
    return re.compile((cond + "$") if suffix else ("^" + cond))


def _read_lines(path: str, encoding: str) -> list:
    with open(path, "rb") as f:
        data = f.read()
    return data.decode(encoding, errors="replace").replace("\r\n", "\n").split("\n")


def detect_encoding(aff_path: str) -> str:
    with open(aff_path, "rb") as f:
        for raw in f:
            line = raw.decode("latin-1").strip()
            if line.startswith("SET "):
                name = line.split()[1].upper()
                return {"ISO8859-2": "iso-8859-2", "UTF-8": "utf-8"}.get(name, name.lower())
    return "utf-8"


def parse_aff(path: str) -> AffixFile:
    aff = AffixFile(encoding=detect_encoding(path))
    lines = _read_lines(path, aff.encoding)
    i = 0
    while i < len(lines):
        parts = lines[i].split()
        i += 1
        if not parts or parts[0].startswith("#"):
            continue
        key = parts[0]
        if key == "FLAG" and len(parts) > 1:
            aff.flag_mode = {"long": "long", "num": "num"}.get(parts[1], "char")
        elif key == "AF" and len(parts) > 1:
            if not aff.aliases and parts[1].isdigit() and not lines_are_alias(parts):
                continue  # the count line
            aff.aliases.append(frozenset(split_flags(parts[1], aff.flag_mode)))
        elif key == "NEEDAFFIX" and len(parts) > 1:
            aff.need_affix = parts[1]
        elif key == "FORBIDDENWORD" and len(parts) > 1:
            aff.forbidden = parts[1]
        elif key == "ONLYINCOMPOUND" and len(parts) > 1:
            aff.only_in_compound = parts[1]
        elif key == "FULLSTRIP":
            aff.full_strip = True
        elif key in ("PFX", "SFX") and len(parts) >= 4:
            flag = parts[1]
            if flag not in aff.classes and parts[2] in ("Y", "N"):
                aff.classes[flag] = AffixClass(key, parts[2] == "Y")
                continue
            strip = "" if parts[2] == "0" else parts[2]
            add_field = parts[3]
            cont = frozenset()
            if "/" in add_field:
                add_field, cont_text = add_field.split("/", 1)
                cont = frozenset(split_flags(cont_text, aff.flag_mode))
            add = "" if add_field == "0" else add_field
            cond = parts[4] if len(parts) >= 5 and not parts[4].startswith("#") else "."
            cls = aff.classes.setdefault(flag, AffixClass(key, True))
            cls.rules.append(AffixRule(strip, add, compile_condition(cond, key == "SFX"), cont))
    return aff


def lines_are_alias(parts: list) -> bool:
    # "AF 416" opens the alias table; a numeric alias itself (FLAG num) has commas or is
    # followed by a comment. The table's count line is the first AF line with a bare number.
    return len(parts) > 2 and parts[2].startswith("#")


def parse_dic_line(line: str, aff: AffixFile) -> tuple:
    """Returns (word, flags) of one .dic line; escaped slashes are not used by these files."""
    line = line.split("\t", 1)[0].strip()
    if not line:
        return "", frozenset()
    line = line.split(" ", 1)[0]
    if "/" in line[1:]:
        pos = line.index("/", 1)
        word, flag_text = line[:pos], line[pos + 1:]
        if aff.aliases and flag_text.isdigit():
            index = int(flag_text)
            flags = aff.aliases[index - 1] if 0 < index <= len(aff.aliases) else frozenset()
        else:
            flags = frozenset(split_flags(flag_text, aff.flag_mode))
        return word, flags
    return line, frozenset()


def _apply_suffix(word: str, rule: AffixRule, full_strip: bool) -> str | None:
    if rule.strip:
        if not word.endswith(rule.strip):
            return None
        if len(rule.strip) == len(word) and not full_strip:
            return None
    if rule.condition is not None and not rule.condition.search(word):
        return None
    base = word[: len(word) - len(rule.strip)] if rule.strip else word
    return base + rule.add


def _apply_prefix(word: str, rule: AffixRule, full_strip: bool) -> str | None:
    if rule.strip:
        if not word.startswith(rule.strip):
            return None
        if len(rule.strip) == len(word) and not full_strip:
            return None
    if rule.condition is not None and not rule.condition.search(word):
        return None
    return rule.add + word[len(rule.strip):]


def expand_word(word: str, flags: frozenset, aff: AffixFile) -> set:
    """All forms of one dictionary entry."""
    if aff.forbidden in flags or aff.only_in_compound in flags:
        return set()
    forms = set()
    if aff.need_affix not in flags:
        forms.add(word)
    suffixed = []  # (form, rule) for cross products
    for flag in flags:
        cls = aff.classes.get(flag)
        if cls is None or cls.kind != "SFX":
            continue
        for rule in cls.rules:
            form = _apply_suffix(word, rule, aff.full_strip)
            if form is None:
                continue
            if aff.need_affix not in rule.flags:
                forms.add(form)
            if cls.cross:
                suffixed.append(form)
            # A suffix that carries further suffix flags (two-level suffixes).
            for flag2 in rule.flags:
                cls2 = aff.classes.get(flag2)
                if cls2 is None or cls2.kind != "SFX":
                    continue
                for rule2 in cls2.rules:
                    form2 = _apply_suffix(form, rule2, aff.full_strip)
                    if form2 is not None:
                        forms.add(form2)
    for flag in flags:
        cls = aff.classes.get(flag)
        if cls is None or cls.kind != "PFX":
            continue
        for rule in cls.rules:
            form = _apply_prefix(word, rule, aff.full_strip)
            if form is not None and aff.need_affix not in rule.flags:
                forms.add(form)
            if cls.cross and form is not None:
                for sfx_form in suffixed:
                    combined = _apply_prefix(sfx_form, rule, aff.full_strip)
                    if combined is not None:
                        forms.add(combined)
    return forms


def expand(aff_path: str, dic_path: str) -> set:
    """Every word form the dictionary accepts (without compounds)."""
    aff = parse_aff(aff_path)
    lines = _read_lines(dic_path, aff.encoding)
    forms = set()
    for n, line in enumerate(lines):
        if n == 0 and line.strip().isdigit():
            continue
        word, flags = parse_dic_line(line, aff)
        if word:
            forms |= expand_word(word, flags, aff)
    return forms
