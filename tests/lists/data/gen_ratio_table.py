#!/usr/bin/env python3
"""Writes ratio_table.json: pairs (a, b) with the matching total and ratio that
Python's difflib gives for SequenceMatcher(None, a, b) (autojunk on), the
independent reference for the corpus's similarity ratio.

Run once from this folder:  python3 gen_ratio_table.py
The output is committed; the test only reads it.
"""
import difflib
import json
import random

rng = random.Random(20261226)

VOCAB = ("dog cat paw bark fur tail husky pup woof treat walk park ball bone "
         "happy silly little today feeling bit ruff day night love best friend "
         "grant me strength courage grace patience kindness guide path").split()


def words(n_chars):
    out = []
    while len(" ".join(out)) < n_chars:
        out.append(rng.choice(VOCAB))
    return " ".join(out)[:n_chars].strip()


def mutate(s, edits):
    s = list(s)
    alphabet = "abcdefghijklmnopqrstuvwxyz  "
    for _ in range(edits):
        op = rng.random()
        pos = rng.randrange(len(s) + 1) if s else 0
        if op < 0.4 and s:
            s[min(pos, len(s) - 1)] = rng.choice(alphabet)
        elif op < 0.7:
            s.insert(pos, rng.choice(alphabet))
        elif s:
            del s[min(pos, len(s) - 1)]
    return "".join(s)


PRAYER_A = ("lord grant me the strength to face this day with courage and grace help me to love "
            "those around me with patience and kindness and guide my steps along the path you "
            "have set before me so that i may serve you well in all things amen")
PRAYER_B = ("dear god grant me the strength to meet each day with courage and grace help me to "
            "love those around me with patience and kindness and guide my steps along the road "
            "you have laid out for me so that i may honour you in all things amen")

pairs = [
    ("", ""),
    ("abc", ""),
    ("", "abc"),
    ("feeling a bit husky today", "i m feeling a little husky today"),
    ("feeling a bit husky today", "feeling a bit husky today"),
    ("feeling a bit husky today", "a completely different pun"),
    (PRAYER_A, PRAYER_B),
    (PRAYER_B, PRAYER_A),
    # ties: several longest blocks of equal length
    ("abxcd", "cdxab"),
    ("abab", "baba"),
    ("aaaa", "aa"),
    ("xyzxyz", "zyxzyx"),
    ("ab cd ab cd", "cd ab cd ab"),
    # non-ASCII: accents, sharp s, Cyrillic, CJK, emoji beyond the BMP
    ("café olé_time", "cafe ole_time"),
    ("straße grüße", "strasse grüsse"),
    ("собака лает громко", "собака лает тихо"),
    ("犬は幸せな犬です", "猫は幸せな犬です"),
    ("🐶 dog 🐕 pup 🐾", "🐕 dog 🐶 pup 🐾🐾"),
    ("naïve coöperation", "naive cooperation"),
]

# Popular characters: long B with a character that occurs more than len(b)//100 + 1 times.
pairs.append(("a" * 250, "a" * 250))
pairs.append(("ab" * 120, "ba" * 120))
pairs.append((words(180), "e" * 5 + words(220)))
pairs.append((words(250), words(250)))
base = words(230)
pairs.append((base, mutate(base, 10)))
pairs.append((mutate(base, 10), base))
# B of exactly 199, 200 and 201 characters: the rule switches on at 200.
for n in (199, 200, 201):
    b = words(n).ljust(n, "x")
    pairs.append((mutate(b, 6), b))

# Random pairs: tiny alphabets (many ties), word-like text, near duplicates,
# long texts over 200 characters, and non-ASCII mixes.
for _ in range(120):
    alpha = rng.choice(["ab", "abc", "ab ", "abcd", "xyz "])
    a = "".join(rng.choice(alpha) for _ in range(rng.randrange(0, 40)))
    b = "".join(rng.choice(alpha) for _ in range(rng.randrange(0, 40)))
    pairs.append((a, b))
for _ in range(120):
    a = words(rng.randrange(12, 260))
    b = mutate(a, rng.randrange(0, 30)) if rng.random() < 0.6 else words(rng.randrange(12, 260))
    pairs.append((a, b))
for _ in range(40):
    a = words(rng.randrange(200, 320))
    b = mutate(a, rng.randrange(0, 40))
    pairs.append((a, b))
for _ in range(40):
    alpha = "aeéèöüß çñ日本犬🐶"
    a = "".join(rng.choice(alpha) for _ in range(rng.randrange(0, 230)))
    b = "".join(rng.choice(alpha) for _ in range(rng.randrange(0, 230)))
    pairs.append((a, b))

rows = []
for a, b in pairs:
    sm = difflib.SequenceMatcher(None, a, b)
    m = sum(block.size for block in sm.get_matching_blocks())
    rows.append({"a": a, "b": b, "m": m, "ratio": sm.ratio()})

with open("ratio_table.json", "w", encoding="utf-8") as f:
    json.dump(rows, f, ensure_ascii=False, indent=0)
    f.write("\n")
print(len(rows), "pairs written")
