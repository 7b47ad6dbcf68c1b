#!/usr/bin/env python3
"""Prints one line per benchmark case from the results of one bench run.

Reads the JSON output of the Google Benchmark programs (pelk double, pelk
fixed, peers) and the JSON lines of the PyTorch peer, and prints for every
case the pelk figure and each peer's figure with the ratio pelk / peer in
speed (above 1: pelk is faster). Rates are work / real time, work being
connections (biases included) times pairs, or values for the file cases.
"""
import argparse
import json
import os
import platform
import sys

# (label, case, unit, peers); unit "rate" (per second) or "seconds" (one whole
# run). A peer is an implementation name; "pelk-double" compares the fixed
# library with the floating one, "pelk-double/W2/rprop" a case with another.
ROWS = [
    ("W1 T0 1-1-1 (cost of a call)", "W1/T0", "ns per call", []),
    ("W1 T1 2-3-1", "W1/T1", "cps", ["c-loop", "dgemv", "torch-1", "torch-N"]),
    ("W1 T2 64-128-10", "W1/T2", "cps", ["c-loop", "dgemv", "torch-1", "torch-N"]),
    ("W1 T3 784-300-10", "W1/T3", "cps", ["c-loop", "dgemv", "torch-1", "torch-N"]),
    ("W1 T2 sparse 0.5", "W1/T2-sparse", "cps", ["c-loop"]),
    ("W1 T2 shortcut", "W1/T2-shortcut", "cps", ["c-loop"]),
    ("W1 T1 stepwise sigmoid", "W1/T1-stepwise", "cps", ["table-loop:W1/T1", "c-loop:W1/T1"]),
    ("W1 T2 stepwise sigmoid", "W1/T2-stepwise", "cps", ["table-loop:W1/T2", "c-loop:W1/T2", "pelk-double:W1/T2"]),
    ("W1b T2 1024 inputs", "W1b/T2", "cps", ["dgemm", "torch-1", "torch-N"]),
    ("W1b T3 1024 inputs", "W1b/T3", "cps", ["dgemm", "torch-1", "torch-N"]),
    ("W2 incremental epoch", "W2/incremental", "cups", ["c-loop", "torch-1", "torch-N"]),
    ("W2 batch epoch", "W2/batch", "cups", ["c-loop:W2/rprop", "torch-1", "torch-N", "pelk-double:W2/rprop"]),
    ("W2 RPROP epoch", "W2/rprop", "cups", ["c-loop", "torch-1", "torch-N"]),
    ("W2 Quickprop epoch", "W2/quickprop", "cups",
     ["c-loop:W2/rprop", "torch-1:W2/rprop", "torch-N:W2/rprop", "pelk-double:W2/rprop"]),
    ("W2 200 RPROP epochs", "W2/rprop-200-epochs", "seconds", ["c-loop", "torch-1", "torch-N"]),
    ("file read 1e6 values", "file/read", "values/s", ["stdio"]),
    ("file write 1e6 values", "file/write", "values/s", ["stdio"]),
    ("file load T3 network", "file/load-T3", "seconds", []),
]

TIME_UNITS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def load_gbench(path, runs, context):
    with open(path) as f:
        data = json.load(f)
    context.update(data.get("context", {}))
    for b in data.get("benchmarks", []):
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        if b.get("error_occurred"):
            continue
        name = b.get("run_name", b["name"])
        name = name.split("/iterations:")[0].split("/repeats:")[0]
        seconds = b["real_time"] * TIME_UNITS[b.get("time_unit", "ns")]
        if "work" in b:
            runs.setdefault(name, []).append((seconds, b["work"], b.get("exps", 0.0)))


def load_gbench_files(paths):
    """The runs of every Google Benchmark JSON file that exists, by case, and
    the context they report; and the number of rounds (the most runs of one
    case)."""
    runs, context = {}, {}
    for path in paths:
        if os.path.exists(path):
            load_gbench(path, runs, context)
    return runs, context, max((len(r) for r in runs.values()), default=0)


def load_torch(path, runs, context):
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line.startswith("{"):
                continue
            r = json.loads(line)
            runs.setdefault(r["name"], []).append((r["seconds"], r["work"], 0.0))
            context["torch_version"] = r["torch"]
            context[r["name"].split("/")[0] + "_threads"] = r["threads"]


def median(runs):
    """The median run (the lower middle one of an even count), by time."""
    return sorted(runs)[(len(runs) - 1) // 2]


def speed(run):
    return run[1] / run[0]


def speed_ratio(own, other, by_round=True):
    """Speed of `own` over speed of `other`. Where both ran once in every
    round (and by_round), the median of the rounds' ratios: the two ran a
    few seconds apart in each round, so a drift of the machine's speed
    between rounds falls on both alike. Otherwise the ratio of the medians."""
    if by_round and len(own) == len(other) > 1:
        return median([(speed(a) / speed(b), 1.0) for a, b in zip(own, other)])[0]
    return speed(median(own)) / speed(median(other))


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def figure(seconds, work, unit):
    if unit == "seconds":
        return f"{seconds:.3f} s"
    if unit == "ns per call":
        return f"{seconds * 1e9:.1f} ns per call"
    return f"{work / seconds:.3g} {unit}"


def exp_floor(own, peers, sigmoid):
    """The time of the exponentials alone of one iteration, their share of
    pelk's time, and the ratio against each peer that an exact pass would
    reach if nothing but its exponentials took time."""
    seconds, work, exps = own
    if not exps or sigmoid is None:
        return None
    floor = exps * sigmoid[0] / sigmoid[1]
    text = f"{exps:.6g} exp x {sigmoid[0] / sigmoid[1] * 1e9:.2f} ns = {floor * 1e6:.3g} us, " \
           f"{100 * floor / seconds:.0f}% of pelk's time"
    bounds = []
    for shown, other in peers:
        bounds.append(f"{shown} {(work / floor) / (other[1] / other[0]):.2f}x")
    if bounds:
        text += "; at most " + ", ".join(bounds)
    return text


def read_floor(own, peers, read):
    """The time of reading the network's weights alone (the read/ case of
    the peer program, over a buffer of the same size), its share of pelk's
    time, and the ratio against each peer a pass would reach if reading the
    weights were all it did."""
    seconds, work, _ = own
    floor = read[0] * work / read[1]
    text = f"reading {work * 8 / 1e6:.3g} MB of weights alone = {floor * 1e6:.3g} us " \
           f"({work * 8 / floor / 1e9:.0f} GB/s), {100 * floor / seconds:.0f}% of pelk's time"
    bounds = [f"{shown} {(work / floor) / (other[1] / other[0]):.2f}x" for shown, other in peers]
    if bounds:
        text += "; at most " + ", ".join(bounds)
    return text


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--gbench", nargs="*", default=[])
    parser.add_argument("--torch", nargs="*", default=[])
    parser.add_argument("--cpu", default="?")
    parser.add_argument("--markdown", action="store_true", help="a Markdown table, for bench/README.md")
    parser.add_argument("--before", nargs="*", default=[],
                        help="results of another revision's pelk programs, run in the same rounds")
    parser.add_argument("--before-label", default="before")
    args = parser.parse_args()

    runs, context, rounds = load_gbench_files(args.gbench)
    for path in args.torch:
        if os.path.exists(path):
            load_torch(path, runs, context)
    # The median round of every case.
    results = {name: median(r) for name, r in runs.items()}
    before_runs, _, _ = load_gbench_files(args.before)
    before = {name: median(r) for name, r in before_runs.items()}
    label_before = args.before_label

    torch_n = context.get("torch-N_threads")
    names = {"torch-1": "torch 1 thread", "torch-N": f"torch {torch_n} threads" if torch_n else "torch default"}
    print(f"machine: {cpu_model()}, {os.cpu_count()} cores; pinned to core {args.cpu}; "
          f"load average {' '.join(f'{x:.1f}' for x in os.getloadavg())}; median of {rounds} rounds")
    print(f"date {context.get('date', '?')}; OpenBLAS kernel {context.get('openblas_core', '?')}; "
          f"torch {context.get('torch_version', 'not available')}; pelk networks use PELK_SIGMOID "
          f"(fixed point: stepwise tables)")
    print("ratio = pelk speed / peer speed (above 1: pelk faster), the median of the rounds' ratios; "
          "cps and cups = connections (biases included) x pairs / s")
    if before:
        print(f"{label_before} = the pelk programs of revision {label_before}, in the same rounds: its figure "
              f"and speed-up (now / then), and in brackets its ratio to each peer")
    sigmoid = results.get("exp/sigmoid")
    if sigmoid is not None:
        print(f"exp sigmoid alone: {sigmoid[0] / sigmoid[1] * 1e9:.2f} ns per value (peer loop, "
              f"{sigmoid[1]:.0f} independent values)")
    floors = []
    if args.markdown:
        print()
        print("| case | library | pelk | peers: figure, ratio pelk / peer |")
        print("|---|---|---|---|")
    for library in ("double", "fixed"):
        impl = f"pelk-{library}"
        for label, case, unit, peers in ROWS:
            own = results.get(f"{impl}/{case}")
            if own is None:
                continue
            then = before.get(f"{impl}/{case}")
            parts = []
            measured = []
            peer_list = list(peers)
            if library == "fixed" and unit != "seconds":
                peer_list.append("pelk-double")
            for peer in peer_list:
                peer_impl, _, peer_case = peer.partition(":")
                peer_case = peer_case or case
                if peer_impl == "stdio":
                    peer_impl = f"stdio-{library}"
                if peer_impl == impl:
                    continue
                shown = names.get(peer_impl, peer_impl)
                if peer_case != case:
                    shown += f" ({peer_case.split('/')[-1]})"
                other = results.get(f"{peer_impl}/{peer_case}")
                if other is None:
                    parts.append(f"{shown} n/a")
                    continue
                # PyTorch with its default threads runs once, after the rounds.
                by_round = peer_impl != "torch-N"
                own_runs = runs[f"{impl}/{case}"]
                other_runs = runs[f"{peer_impl}/{peer_case}"]
                ratio = speed_ratio(own_runs, other_runs, by_round)
                text = f"{shown} {figure(other[0], other[1], unit)} {ratio:.2f}x"
                # A comparison with pelk-double compares like with like:
                # the revision's fixed library with its floating one.
                other_then = before_runs.get(f"{peer_impl}/{peer_case}") if peer_impl.startswith("pelk") else other_runs
                if then is not None and other_then is not None:
                    then_ratio = speed_ratio(before_runs[f"{impl}/{case}"], other_then, by_round)
                    text += f" ({label_before} {then_ratio:.2f}x)"
                parts.append(text)
                if not peer_impl.startswith("pelk"):
                    measured.append((shown, other))
            floor = exp_floor(own, measured, sigmoid)
            if floor is not None:
                floors.append((label, library, floor))
            read = results.get(f"read/{case}")
            if library == "double" and read is not None:
                floors.append((label, library, read_floor(own, measured, read)))
            shown_own = figure(own[0], own[1], unit)
            if then is not None:
                speedup = speed_ratio(runs[f"{impl}/{case}"], before_runs[f"{impl}/{case}"])
                shown_own += f"; {label_before} {figure(then[0], then[1], unit)}, {speedup:.2f}x"
            elif before:
                shown_own += f"; {label_before} n/a"
            if args.markdown:
                print(f"| {label} | {library} | {shown_own} | {'; '.join(parts)} |")
            else:
                print(" | ".join([f"{label:<24} {library:<6} {shown_own:>20}"] + parts))
    # The exponentials are libm calls, one per neuron and pair, as in the
    # plain loops that the passes equal to the bit: their time alone bounds
    # how fast an exact pass can be.
    if floors:
        print()
        if args.markdown:
            print("| case | library | the exponentials or the weight reads alone of one iteration, share of pelk's time; best ratio if nothing else took time |")
            print("|---|---|---|")
        else:
            print("floors: the exponentials, or the reading of the weights, alone of one iteration, and the ratio pelk could reach if they were all it did")
        for label, library, floor in floors:
            if args.markdown:
                print(f"| {label} | {library} | {floor} |")
            else:
                print(f"{label:<24} {library:<6} {floor}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
