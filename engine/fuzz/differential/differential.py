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
        data, steps = mutants.build(r)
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
    claimed, outcomes, code, err = engine.pass_over([data for _, data, _ in kept])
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


def still_leaks(engine, recipe):
    kept, _ = candidates([recipe])
    if not kept:
        return False
    _, records = judge(engine, kept)
    return any(r["what"] == "leak" for r in records)


def minimize(engine, recipe):
    """The recipe with every step dropped that the leak does not need: each round runs the
    recipe less one step, for every step, in one pass and goes on with the first that still
    leaks."""
    while len(recipe.steps) > 1:
        fewer = [recipe.without(i) for i in range(len(recipe.steps))]
        kept, _ = candidates(fewer)
        _, records = judge(engine, kept)
        leaking = [mutants.Recipe.from_json(r["recipe"]) for r in records if r["what"] == "leak"]
        if not leaking:
            break
        recipe = leaking[0]
    return recipe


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


def minimize_task(recipe_json):
    """In a worker: the leak's recipe minimised, and the record of the minimised leak (None when
    it no longer leaks)."""
    engine = _worker["engine"]
    recipe = minimize(engine, mutants.Recipe.from_json(recipe_json))
    kept, _ = candidates([recipe])
    _, found = judge(engine, kept)
    return next((r for r in found if r["what"] == "leak"), None)


def write_minimal(out_dir, pool, records, per_class):
    """Leaks minimised in the workers (at most 12 times `per_class` of them, spread over the
    classes of their steps), and up to `per_class` of each class they end in written as
    <out>/minimal/<class>/<seed>-<index>-<kind>.eml with a line of <out>/minimal/README.txt."""
    leaks = [r for r in records if r["what"] == "leak"]
    by_class = collections.defaultdict(list)
    for record in leaks:
        by_class[record["class"]].append(record)
    # Single-class leaks first: their minimal forms are most often of one class.
    order = sorted(by_class, key=lambda c: (c.count("+"), -len(by_class[c])))
    chosen = []
    while len(chosen) < 12 * per_class and any(by_class.values()):
        for cls in order:
            if by_class[cls] and len(chosen) < 12 * per_class:
                chosen.append(by_class[cls].pop(0))
    results = [pool.apply_async(minimize_task, (r["recipe"],)) for r in chosen]
    taken = collections.Counter()
    lines = []
    for result in results:
        leak = result.get()
        if leak is None or taken[leak["class"]] >= per_class:
            continue
        taken[leak["class"]] += 1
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
    return len(lines)


def print_figures(figures, elapsed, out=sys.stdout):
    minutes = max(elapsed / 60.0, 1e-9)
    print(f"mutants generated {figures['generated']}, run {figures['counted'] + figures['clean run']}"
          f", counted {figures['counted']} (file {figures['counted file']}, name "
          f"{figures['counted name']}, both {figures['counted file+name']}), clean "
          f"{figures['clean run']}", file=out)
    print(f"leaks {figures['leaks']} (file {figures['leaks file']}, name {figures['leaks name']}"
          f", both {figures['leaks file+name']}), lost {figures['lost']}, clean changed "
          f"{figures['clean changed']}, clean held {figures['clean held']}, engine failures "
          f"{figures['engine failures']}", file=out)
    outcomes = ", ".join(f"{k[8:]} {v}" for k, v in sorted(figures.items()) if k.startswith("outcome "))
    print(f"outcomes: {outcomes}", file=out)
    print(f"{elapsed:.0f} s, {figures['counted'] / minutes:.0f} counted mutants per minute", file=out)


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
    p.add_argument("--fail-on-leak", action="store_true",
                   help="exit 1 on any leak, loss, changed clean message or engine failure")
    a = p.parse_args(argv)
    if a.count is None and a.duration is None:
        a.count = 1000
    seed = a.seed if a.seed is not None else int(time.time())
    tmp_root = tempfile.mkdtemp(prefix="varnholt-differential-", dir=a.tmp)
    if a.out:
        os.makedirs(a.out, exist_ok=True)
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
            if figures["leaks"]:
                print("leaks by the classes of their steps: " +
                      ", ".join(f"{k} {v}" for k, v in leak_classes.most_common(30) if v))
            if a.out and a.minimal and figures["leaks"]:
                n = write_minimal(a.out, pool, records, a.minimal)
                print(f"{n} minimised leaks in {os.path.join(a.out, 'minimal')}", file=sys.stderr)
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
