#!/usr/bin/env python3
"""The message-level differential fuzzer: random mutations of messages that carry the antivirus
test file or a forbidden ".vbs" name, run in batches through the built engine with the real
antivirus engine of the build, with python's email package (default and compat32 policy) as the
oracle. A mutant counts when the oracle finds the file or the name in it as the engine receives
it (the claimed queue file); it leaks when the oracle still finds either in what is delivered.
Mutants of clean seeds must come back byte for byte. See README.md."""
import argparse
import collections
import json
import multiprocessing
import os
import re
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import engine_bench  # noqa: E402
import mutants  # noqa: E402
import oracle  # noqa: E402

RECIPIENT_LINE = b"X-QLRcpt-To: " + engine_bench.RECIPIENT.encode() + b"\r\n"
SANITIZER_MARKS = (b"ERROR: AddressSanitizer", b"runtime error:", b"ERROR: LeakSanitizer")


def queued_text(data):
    """The queue file the host writes of a message (quillet-host's CR LF conversion)."""
    out = bytearray()
    for i, byte in enumerate(data):
        if byte == 0x0A and (i == 0 or data[i - 1] != 0x0D):
            out += b"\r"
        out.append(byte)
    if out and not out.endswith(b"\n"):
        out += b"\r\n"
    return RECIPIENT_LINE + bytes(out)


def class_of(steps):
    """The class of a mutant: that of the steps that changed it (the classes joined by "+" when
    they are several, "none" when no step changed it)."""
    classes = sorted({mutants.STEPS[step.split(":", 1)[0]][0] for step in steps})
    return "+".join(classes) or "none"


# --- one worker -------------------------------------------------------------------------------

_worker = {}


def init_worker(build_dir, tmp_root):
    root = os.path.join(tmp_root, f"w{os.getpid()}")
    _worker["engine"] = engine_bench.Engine(build_dir, root)


def candidates(recipes):
    """The mutants of the recipes that are run: those the oracle reads as carrying the file or
    the name, and those of clean seeds; with the number of recipes dropped."""
    kept, dropped = [], 0
    for r in recipes:
        try:
            data, steps = mutants.build(r)
        except Exception as error:  # a fault of a mutation step: named, and the run goes on
            print(f"recipe {json.dumps(r.to_json())} cannot be built: {error!r}", file=sys.stderr)
            dropped += 1
            continue
        seen = oracle.findings(queued_text(data))
        if (r.kind == "clean") == bool(seen):
            dropped += 1
            continue
        kept.append((r, data, steps))
    return kept, dropped


def judge(engine, kept):
    """Runs the kept mutants in one pass; the figures and the records of every leak, loss,
    changed clean message and engine failure."""
    figures = collections.Counter()
    records = []
    if not kept:
        return figures, records
    claimed, outcomes, code, err, left = engine.pass_over([data for _, data, _ in kept])
    figures["work files left"] += left
    failed = code != 0 or any(mark in err for mark in SANITIZER_MARKS)
    if failed:
        figures["engine failures"] += 1
        records.append({"what": "engine-failure", "code": code,
                        "stderr": err[-4000:].decode(errors="replace"),
                        "recipes": [r.to_json() for r, _, _ in kept]})
    for (r, data, steps), bytes_in, (outcome, delivered, section) in zip(kept, claimed, outcomes):
        seen = oracle.findings(bytes_in)
        figures[f"outcome {outcome}"] += 1
        record = {"recipe": r.to_json(), "steps": steps, "class": class_of(steps),
                  "outcome": outcome, "section": section.decode(errors="replace")}
        if r.kind == "clean":
            figures["clean run"] += 1
            if seen:
                continue
            if outcome == "delivered" and delivered != bytes_in:
                figures["clean changed"] += 1
                records.append(dict(record, what="changed", eml=data, delivered=delivered))
            elif outcome != "delivered":
                figures["clean held"] += 1
            if outcome == "lost":
                figures["lost"] += 1
                records.append(dict(record, what="lost", eml=data))
            continue
        if not seen:
            figures["not counted after the host"] += 1
            continue
        figures["counted"] += 1
        figures[f"counted {'+'.join(sorted(seen))}"] += 1
        if outcome == "lost":
            figures["lost"] += 1
            records.append(dict(record, what="lost", eml=data))
        if outcome != "delivered":
            continue
        still = oracle.findings(delivered)
        if still:
            leak = "+".join(sorted(still))
            figures["leaks"] += 1
            figures[f"leaks {leak}"] += 1
            records.append(dict(record, what="leak", leak=leak, eml=data, delivered=delivered,
                                python=oracle.describe(bytes_in)))
    return figures, records


def run_batch(args):
    seed, first, count = args
    started = time.monotonic()
    recipes = [mutants.recipe(seed, i) for i in range(first, first + count)]
    kept, dropped = candidates(recipes)
    figures, records = judge(_worker["engine"], kept)
    figures["generated"] += count
    figures["dropped"] += dropped
    figures["batch seconds"] += time.monotonic() - started
    return figures, records


def _key(recipe_json):
    return json.dumps(recipe_json, sort_keys=True)


def minimize_many(engine, recipes):
    """Each recipe with every step dropped that its leak does not need. A round runs, for every
    recipe not yet minimal, the recipe less one step for each of its steps, all in one pass, and
    goes on with the first of each that still leaks."""
    current = list(recipes)
    pending = {i for i, r in enumerate(current) if len(r.steps) > 1}
    while pending:
        owner, fewer = {}, []
        for i in sorted(pending):
            for j in range(len(current[i].steps)):
                candidate = current[i].without(j)
                owner[_key(candidate.to_json())] = i
                fewer.append(candidate)
        kept, _ = candidates(fewer)
        _, records = judge(engine, kept)
        moved = set()
        for record in records:
            i = owner.get(_key(record["recipe"])) if record["what"] == "leak" else None
            if i is not None and i not in moved:
                current[i] = mutants.Recipe.from_json(record["recipe"])
                moved.add(i)
        pending = {i for i in moved if len(current[i].steps) > 1}
    return current


def minimize_task(recipe_jsons):
    """In a worker: the leaks' recipes minimised, and the record of each minimised leak (those
    that no longer leak are left out)."""
    engine = _worker["engine"]
    recipes = minimize_many(engine, [mutants.Recipe.from_json(r) for r in recipe_jsons])
    kept, _ = candidates(recipes)
    _, found = judge(engine, kept)
    return [r for r in found if r["what"] == "leak"]


# --- output -----------------------------------------------------------------------------------

def write_record(out_dir, record):
    what = record["what"]
    if what == "engine-failure":
        name = f"engine-failure-{record['recipes'][0]['index']}"
        with open(os.path.join(out_dir, name + ".json"), "w") as f:
            json.dump(record, f, indent=1)
        return
    r = record["recipe"]
    directory = os.path.join(out_dir, what + "s", record["class"])
    os.makedirs(directory, exist_ok=True)
    stem = os.path.join(directory, f"{r['seed']}-{r['index']}")
    with open(stem + ".eml", "wb") as f:
        f.write(record["eml"])
    if record.get("delivered") is not None:
        with open(stem + ".delivered", "wb") as f:
            f.write(record["delivered"])
    meta = {k: v for k, v in record.items() if k not in ("eml", "delivered")}
    with open(stem + ".json", "w") as f:
        json.dump(meta, f, indent=1)


WORK_PATH = re.compile(r"/\S*/(?:prog/TEMP|host/LocalQ|host/RemoteQ|Q)/")
HEAD_LINES = ("X-To:", "From:", "Subject:", "Processing Directory", "\xfe", "\ufffd")


def engine_lines(section):
    """The report lines of a message that say what the engine made of it, without the work
    directories' paths."""
    lines = [line.strip() for line in section.splitlines()]
    if any(line.startswith("-" * 20) for line in lines):
        lines = lines[:next(i for i, line in enumerate(lines) if line.startswith("-" * 20))]
    kept = [WORK_PATH.sub("", line) for line in lines[1:]
            if line and not line.startswith(HEAD_LINES)]
    return " | ".join(kept)[:500]


def minimized_leaks(pool, recipe_jsons, chunk=20):
    """The minimised records of the leaks, minimised in the workers `chunk` at a time."""
    results = [pool.apply_async(minimize_task, (recipe_jsons[i:i + chunk],))
               for i in range(0, len(recipe_jsons), chunk)]
    for result in results:
        yield from result.get()


def write_minimal(out_dir, leaks, per_class):
    """Up to `per_class` minimised leaks of each class they end in, as
    <out>/minimal/<class>/<seed>-<index>-<kind>.eml with its .json and a line of
    <out>/minimal/README.txt; the number of minimised leaks of each class."""
    ended_in = collections.Counter()
    lines = []
    for leak in leaks:
        ended_in[leak["class"]] += 1
        if ended_in[leak["class"]] > per_class:
            continue
        recipe = mutants.Recipe.from_json(leak["recipe"])
        directory = os.path.join(out_dir, "minimal", leak["class"])
        os.makedirs(directory, exist_ok=True)
        name = f"{recipe.seed}-{recipe.index}-{recipe.kind}.eml"
        with open(os.path.join(directory, name), "wb") as f:
            f.write(leak["eml"])
        meta = {k: v for k, v in leak.items() if k not in ("eml", "delivered")}
        with open(os.path.join(directory, name[:-4] + ".json"), "w") as f:
            json.dump(meta, f, indent=1)
        lines.append(f"{leak['class']}/{name}: {recipe.template} seed; {'; '.join(leak['steps'])}. "
                     f"Python sees: {leak['python']}. Engine ({leak['outcome']}): "
                     f"{engine_lines(leak['section'])}")
    if lines:
        with open(os.path.join(out_dir, "minimal", "README.txt"), "a") as f:
            f.write("\n".join(lines) + "\n")
    return ended_in


def chosen_for_minimising(records, budget):
    """At most `budget` of the leaks, taken in turn from the classes of their steps, single
    classes first (their minimal forms are most often of one class)."""
    by_class = collections.defaultdict(list)
    for record in records:
        if record["what"] == "leak":
            by_class[record["class"]].append(record["recipe"])
    order = sorted(by_class, key=lambda c: (c.count("+"), -len(by_class[c])))
    chosen = []
    while len(chosen) < budget and any(by_class.values()):
        for cls in order:
            if by_class[cls] and len(chosen) < budget:
                chosen.append(by_class[cls].pop(0))
    return chosen


def print_classes(title, counts, out=sys.stdout):
    if counts:
        print(title + ": " + ", ".join(f"{k} {v}" for k, v in counts.most_common(30) if v), file=out)


def print_figures(figures, elapsed, out=sys.stdout):
    minutes = max(elapsed / 60.0, 1e-9)
    print(f"mutants generated {figures['generated']}, run {figures['counted'] + figures['clean run']}"
          f", counted {figures['counted']} (file {figures['counted file']}, name "
          f"{figures['counted name']}, both {figures['counted file+name']}), clean "
          f"{figures['clean run']}", file=out)
    print(f"leaks {figures['leaks']} (file {figures['leaks file']}, name {figures['leaks name']}"
          f", both {figures['leaks file+name']}), lost {figures['lost']}, clean changed "
          f"{figures['clean changed']}, clean held {figures['clean held']}, engine failures "
          f"{figures['engine failures']}, work files left {figures['work files left']}", file=out)
    outcomes = ", ".join(f"{k[8:]} {v}" for k, v in sorted(figures.items()) if k.startswith("outcome "))
    print(f"outcomes: {outcomes}", file=out)
    print(f"{elapsed:.0f} s, {figures['counted'] / minutes:.0f} counted mutants per minute", file=out)


def classify(a, tmp_root):
    """The --classify mode: every recorded leak minimised, and the classes they end in."""
    recipes = []
    for directory, _, files in os.walk(os.path.join(a.classify, "leaks")):
        for name in sorted(files):
            if name.endswith(".json"):
                with open(os.path.join(directory, name)) as f:
                    recipes.append(json.load(f)["recipe"])
    started = time.monotonic()
    try:
        ctx = multiprocessing.get_context("fork")
        with ctx.Pool(a.workers, initializer=init_worker, initargs=(a.build, tmp_root)) as pool:
            ended_in = write_minimal(a.classify, minimized_leaks(pool, recipes), a.minimal or 3)
    finally:
        shutil.rmtree(tmp_root, ignore_errors=True)
    print(f"{len(recipes)} leaks minimised in {time.monotonic() - started:.0f} s, "
          f"{sum(ended_in.values())} still leak")
    print_classes("by the classes of their minimal steps", ended_in)
    return 0


def main(argv=None):
    here = os.path.dirname(os.path.abspath(__file__))
    source = os.path.abspath(os.path.join(here, "..", "..", ".."))
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--seed", type=int, default=None, help="fuzz seed (default: from the clock)")
    p.add_argument("--count", type=int, default=None, help="mutants to generate")
    p.add_argument("--duration", type=float, default=None, help="seconds to run")
    p.add_argument("--workers", type=int, default=1, help="engines run at once")
    p.add_argument("--batch", type=int, default=100, help="mutants generated per engine pass")
    p.add_argument("--build", default=os.path.join(source, "build", "release"),
                   help="build directory of the engine (its stage/ is used)")
    p.add_argument("--out", default=None, help="directory for leaks, losses and changes")
    p.add_argument("--minimal", type=int, default=0,
                   help="leaks per class to minimise into <out>/minimal at the end")
    p.add_argument("--tmp", default=None, help="where the engines' directories go")
    p.add_argument("--classify", metavar="OUT", default=None,
                   help="minimise every leak an earlier run recorded in OUT, count the classes "
                        "they end in, and write up to --minimal (3) of each into OUT/minimal")
    p.add_argument("--fail-on-leak", action="store_true",
                   help="exit 1 on any leak, loss, changed clean message or engine failure")
    a = p.parse_args(argv)
    if a.count is None and a.duration is None:
        a.count = 1000
    seed = a.seed if a.seed is not None else int(time.time())
    tmp_root = tempfile.mkdtemp(prefix="varnholt-differential-", dir=a.tmp)
    if a.out:
        os.makedirs(a.out, exist_ok=True)
    if a.classify:
        return classify(a, tmp_root)
    print(f"seed {seed}, {a.workers} workers, batches of {a.batch}, build {a.build}", flush=True)
    figures = collections.Counter()
    records = []
    held = collections.Counter()
    leak_classes = collections.Counter()
    started = time.monotonic()
    last_print = started
    try:
        ctx = multiprocessing.get_context("fork")
        with ctx.Pool(a.workers, initializer=init_worker, initargs=(a.build, tmp_root)) as pool:
            next_index = 0
            pending = collections.deque()

            def more():
                if a.count is not None and next_index >= a.count:
                    return False
                if a.duration is not None and time.monotonic() - started >= a.duration:
                    return False
                return True

            while True:
                while len(pending) < 2 * a.workers and more():
                    n = a.batch if a.count is None else min(a.batch, a.count - next_index)
                    pending.append(pool.apply_async(run_batch, ((seed, next_index, n),)))
                    next_index += n
                if not pending:
                    break
                batch_figures, batch_records = pending.popleft().get()
                figures.update(batch_figures)
                for record in batch_records:
                    leak_classes[record["class"]] += record["what"] == "leak"
                    # Held for the minimisation and the closing lines: a few of each class.
                    if held[(record["what"], record["class"])] < 20:
                        held[(record["what"], record["class"])] += 1
                        records.append(record)
                    if a.out:
                        write_record(a.out, record)
                if time.monotonic() - last_print > 60:
                    last_print = time.monotonic()
                    print_figures(figures, last_print - started, sys.stderr)
            elapsed = time.monotonic() - started
            print_figures(figures, elapsed)
            print_classes("leaks by the classes of their steps", leak_classes)
            if a.out and a.minimal and figures["leaks"]:
                chosen = chosen_for_minimising(records, 12 * a.minimal)
                ended_in = write_minimal(a.out, minimized_leaks(pool, chosen), a.minimal)
                print_classes(f"{len(chosen)} leaks minimised, in {os.path.join(a.out, 'minimal')}"
                              ", by the classes of their minimal steps", ended_in)
        if a.fail_on_leak:
            for record in [r for r in records if r["what"] != "engine-failure"][:10]:
                r = record["recipe"]
                print(f"{record['what']} ({record['class']}) {r['seed']}-{r['index']}, "
                      f"{r['template']} seed: {'; '.join(record['steps'])}")
            for record in [r for r in records if r["what"] == "engine-failure"][:3]:
                print(f"engine failure, exit code {record['code']}: {record['stderr'][-1500:]}")
    finally:
        shutil.rmtree(tmp_root, ignore_errors=True)
    bad = figures["leaks"] + figures["lost"] + figures["clean changed"] + figures["engine failures"]
    return 1 if a.fail_on_leak and bad else 0


if __name__ == "__main__":
    sys.exit(main())
