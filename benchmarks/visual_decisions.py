#!/usr/bin/env python3
"""Scores the corpora of visual-decisions.sh from their signatures: pair recall and precision at
tolerances 0, 1 and 2 with every variant and greyscale on, by the decision as it is ("now": the
trace pairs of every orientation the variants compose, both ways round; greyscale only where a
picture looks grey) and as it was ("before": the later picture's unchanged trace against the
earlier one's variants; greyscale for every pair). A true pair is two pictures made from one
photograph. Usage: visual_decisions.py WORK"""
import glob, json, os, sys
import numpy as np

work = sys.argv[1]
files = sorted(glob.glob(os.path.join(work, "sig", "*.json")))
names, fam, kind, L, H = [], [], [], [], []
for f in files:
    base = os.path.basename(f)[:-5]
    stem, rest = base.split("--")
    with open(f) as fh:
        s = json.load(fh)
    names.append(base); fam.append(stem); kind.append(rest.rsplit(".", 1)[0])
    L.append([np.array(s["l"][str(v)], dtype=np.int64) for v in range(6)])
    H.append(np.array(s["h"], dtype=np.int64))
n = len(names)
Lv = [np.stack([L[i][v] for i in range(n)]) for v in range(6)]
Hm = np.stack(H)
C = (Hm @ Hm.T) / 65025.0
length = (Hm * Hm).sum(1)
grey = Hm[:, 0] * Hm[:, 0] * 10000 >= length * 9801
share = Hm[:, 0] / np.sqrt(np.maximum(length, 1))

# The grey bound: the first bin's share of the H-trace's length, by kind of picture.
print("H-trace first-bin share |h0| / |h| by kind (min / median / max):")
for k in sorted(set(kind)):
    v = np.array([share[i] for i in range(n) if kind[i] == k])
    print(f"  {k:10s} n={len(v):3d}  {v.min():.4f} / {np.median(v):.4f} / {v.max():.4f}")

# Orientations as 2x2 matrices (x, y) about the centre, y down; variants 0..5.
T = {0: (1, 0, 0, 1), 1: (-1, 0, 0, -1), 2: (0, 1, -1, 0), 3: (0, -1, 1, 0), 4: (1, 0, 0, -1), 5: (-1, 0, 0, 1),
     6: (0, 1, 1, 0), 7: (0, -1, -1, 0)}
def mul(s, f):  # s after f
    return (s[0]*f[0]+s[1]*f[2], s[0]*f[1]+s[1]*f[3], s[2]*f[0]+s[3]*f[2], s[2]*f[1]+s[3]*f[3])
inv = {o: next(i for i in T if mul(T[i], T[o]) == T[0]) for o in T}
of = {v: o for o, v in T.items()}
def orient(h, k):
    return of[mul(T[inv[h]], T[k])]
def plan(stored):
    cands = [(0, k) for k in stored] + [(h, 0) for h in stored if h] + [(h, k) for h in stored for k in stored if h and k]
    out, cov = [], set()
    for h, k in cands:
        if orient(h, k) in cov: continue
        out.append((h, k)); cov.add(orient(h, k))
        if h != k: out.append((k, h)); cov.add(orient(k, h))
    return out
stored = [0, 1, 2, 3, 4, 5]
P = plan(stored)
print("plan:", P)

def score(S, Cm, g):
    v = (2 * S + Cm) / 3
    v = np.where(g & (S > v), S, v)
    return (v + 1) * 50
# Before: the later picture's unchanged trace against the earlier one's variants, greyscale for
# every pair. Now: every pair of the plan, greyscale only where one picture looks grey. Each
# change alone in between.
idx = np.arange(n)
later = idx[:, None] > idx[None, :]
every = np.ones((n, n), bool)
gpair = grey[:, None] | grey[None, :]
def best_of(pairs, g):
    best = np.full((n, n), -1e9)
    for h, k in pairs:
        best = np.maximum(best, score((Lv[h] @ Lv[k].T) / 16129.0, C, g))
    return best
former = [(0, k) for k in stored]
decisions = [("before", best_of(former, every)), ("greyscale only where grey", best_of(former, gpair)),
             ("every orientation, both ways", best_of(P, every)), ("now (both)", best_of(P, gpair))]
best_now = decisions[-1][1]
assert np.allclose(best_now, best_now.T), "the decision as it is decides A and B as B and A"

famarr = np.array(fam)
true = famarr[:, None] == famarr[None, :]
photos = sorted(set(f for f, k in zip(fam, kind) if k == "photo"))
corpus_of = {f: i % 2 for i, f in enumerate(photos)}
others = sorted(set(fam) - set(photos))
for i, f in enumerate(others): corpus_of[f] = i % 2
corp = np.array([corpus_of[f] for f in fam])
thresholds = {0: 98, 1: 95, 2: 92}
print("\nPair recall / precision in %, every variant and greyscale on:\n")
print("| corpus | pictures | true pairs | tolerance | " + " | ".join(label for label, _ in decisions) + " |")
print("|---" * (4 + len(decisions)) + "|")
for c, label in ((0, "A"), (1, "B"), (None, "A and B")):
    sel = np.ones(n, bool) if c is None else corp == c
    pair = later & sel[:, None] & sel[None, :] & (corp[:, None] == corp[None, :])
    for t, thr in thresholds.items():
        cells = []
        for _, best in decisions:
            found = pair & (best >= thr)
            hits = (found & true).sum(); total = (pair & true).sum()
            cells.append(f"{100*hits/total:.1f} / {100*hits/max(found.sum(),1):.1f}")
        print(f"| {label} | {sel.sum()} | {(pair & true).sum()} | {t} | " + " | ".join(cells) + " |")

print("\nRecall in % of the pairs (photograph, its copy) by kind of copy, tolerance 0 / 1 / 2:\n")
print("| copy | " + " | ".join(label for label, _ in decisions) + " |")
print("|---" * (1 + len(decisions)) + "|")
kinds = sorted(set(kind) - {"photo", "other"})
photo_of = {fam[i]: i for i in range(n) if kind[i] == "photo"}
for k in kinds:
    pairs = [(i, photo_of[fam[i]]) for i in range(n) if kind[i] == k and fam[i] in photo_of]
    cells = []
    for _, best in decisions:
        # as the search pairs them: the later name first
        cells.append(" / ".join(f"{100 * sum(best[max(a, b), min(a, b)] >= thr for a, b in pairs) / len(pairs):.0f}"
                                for thr in thresholds.values()))
    print(f"| {k} | " + " | ".join(cells) + " |")

# The search's own groups, where visual-decisions.sh ran it: a found pair is two files of a group.
searches = sorted(glob.glob(os.path.join(work, "search-t*.json")))
if searches:
    family = {os.path.basename(f)[:-5]: stem for f, stem in zip(files, fam)}
    kind_of = {os.path.basename(f)[:-5]: k for f, k in zip(files, kind)}
    total = int((later & true).sum())
    print("\nThe search of all the pictures: groups, pair recall / precision in %, and recall of the pairs")
    print("(photograph, copy turned a quarter):\n")
    print("| tolerance | groups | pair recall / precision | quarter turns |\n|---|---|---|---|")
    for path in searches:
        with open(path, encoding="utf-8", errors="surrogateescape") as file:
            report = json.load(file)
        found = hits = turned = 0
        for group in report["groups"]:
            members = [os.path.basename(m["path"]) for m in group["members"]]
            for i, a in enumerate(members):
                for b in members[:i]:
                    found += 1
                    if family.get(a) is not None and family.get(a) == family.get(b):
                        hits += 1
                        turned += {kind_of[a], kind_of[b]} in ({"photo", "r90l"}, {"photo", "r90r"})
        quarter = 2 * len(photo_of)
        t = os.path.basename(path)[len("search-t"):-len(".json")]
        print(f"| {t} | {len(report['groups'])} | {100 * hits / total:.1f} / {100 * hits / max(found, 1):.1f} | "
              f"{100 * turned / quarter:.0f} |")
