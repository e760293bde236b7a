"""Text helpers shared by the resource builder: the token key, tokenizing, case shapes.

They follow the engine's rules: 62 word characters (a-z, A-Z and the ten letters with
diacritics), the token key is the word stripped of diacritics and lower-cased.
"""

from __future__ import annotations

import re
import unicodedata

DIACRITIC_MAP = {"č": "c", "ć": "c", "š": "s", "ž": "z", "đ": "dj",
                 "Č": "C", "Ć": "C", "Š": "S", "Ž": "Z", "Đ": "Dj"}
WORD_CHARS = set("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZčćšžđČĆŠŽĐ")
_WORD_RUN = re.compile("[a-zA-ZčćšžđČĆŠŽĐ]+")
_TOKEN = re.compile("[a-zA-ZčćšžđČĆŠŽĐ]+|[^a-zA-ZčćšžđČĆŠŽĐ]+")
_STRIP_TABLE = str.maketrans(DIACRITIC_MAP)
_MARKED = re.compile("[" + "".join(DIACRITIC_MAP) + "]")


def nfc(text: str) -> str:
    return unicodedata.normalize("NFC", text)


def strip(text: str) -> str:
    return text.translate(_STRIP_TABLE)


def key(word: str) -> str:
    return strip(word).lower()


def has_diacritics(word: str) -> bool:
    return _MARKED.search(word) is not None


def is_word(text: str) -> bool:
    return bool(text) and all(c in WORD_CHARS for c in text)


def words(text: str) -> list:
    """The word tokens of a text, in order."""
    return _WORD_RUN.findall(text)


def tokens(text: str) -> list:
    """Alternating word and non-word tokens whose concatenation is the text."""
    return _TOKEN.findall(text)


def capitalize(word: str) -> str:
    return word[:1].upper() + word[1:].lower()


def is_acronym_shape(word: str) -> bool:
    if not word.isalpha():
        return False
    if len(word) == 1:
        return word.isupper()
    return word == word.upper() or any(map(str.isupper, word[1:]))


def apply_case(typed: str, form: str) -> str:
    """Carries the case pattern of the typed word onto a form."""
    if not typed or not form:
        return form
    cased = [c for c in typed if c.lower() != c.upper()]
    if cased and all(c.islower() for c in cased):
        return form.lower()
    if cased and all(c.isupper() for c in cased):
        return form.upper()
    rest = [c for c in typed[1:] if c.lower() != c.upper()]
    if typed[0].isupper() and rest and all(c.islower() for c in rest):
        return form[:1].upper() + form[1:].lower()
    return form


def gold_strip(text: str) -> str:
    """What a user types without diacritics."""
    return strip(nfc(text))
