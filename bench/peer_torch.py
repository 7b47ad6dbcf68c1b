#!/usr/bin/env python3
"""PyTorch peer of the pelk benchmarks, in double precision.

W1: one input vector at a time through Linear + Sigmoid layers (no gradient).
W2 on digits.train (64-32-10): full-batch torch.optim.Rprop with mean square
error, full-batch SGD (the peer of batch training), per-pair SGD (the peer of
incremental training), and a whole run of 200 Rprop epochs.

Prints one JSON object per line: name, seconds per iteration (median of the
repetitions) and work per iteration (connections times pairs), the same
quantities the Google Benchmark programs report.
"""
import argparse
import json
import statistics
import sys
import time

import torch

TOPOLOGIES = {"T1": [2, 3, 1], "T2": [64, 128, 10], "T3": [784, 300, 10]}
DIGITS_LAYERS = [64, 32, 10]
WHOLE_RUN_EPOCHS = 200
INPUT_VECTORS = 64
BATCH_INPUTS = 1024


def network(layers):
    modules = []
    for k in range(1, len(layers)):
        modules += [torch.nn.Linear(layers[k - 1], layers[k]), torch.nn.Sigmoid()]
    net = torch.nn.Sequential(*modules).double()
    reset(net)
    return net


def reset(net):
    with torch.no_grad():
        for p in net.parameters():
            p.uniform_(-0.1, 0.1)


def connections(layers):
    return sum((layers[k - 1] + 1) * layers[k] for k in range(1, len(layers)))


def measure(step, min_time, repetitions, warm_up=None):
    """Median seconds per call of step, each repetition lasting min_time."""
    (warm_up or step)()
    times = []
    for _ in range(repetitions):
        calls = 0
        start = time.perf_counter()
        while True:
            step()
            calls += 1
            elapsed = time.perf_counter() - start
            if elapsed >= min_time:
                break
        times.append(elapsed / calls)
    return statistics.median(times)


def read_train(path):
    with open(path) as f:
        tokens = f.read().split()
    num_data, num_input, num_output = (int(t) for t in tokens[:3])
    values = [float(t) for t in tokens[3:]]
    width = num_input + num_output
    inputs = [values[p * width:p * width + num_input] for p in range(num_data)]
    outputs = [values[p * width + num_input:(p + 1) * width] for p in range(num_data)]
    return (torch.tensor(inputs, dtype=torch.float64), torch.tensor(outputs, dtype=torch.float64))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--threads", default="default", help="1, or 'default' for torch's own thread count")
    parser.add_argument("--data", required=True, help="path of digits.train")
    parser.add_argument("--min-time", type=float, default=0.2)
    parser.add_argument("--repetitions", type=int, default=3)
    parser.add_argument("--whole-run-repetitions", type=int, default=None,
                        help="repetitions of the 200-epoch run (default: --repetitions)")
    args = parser.parse_args()

    if args.threads != "default":
        torch.set_num_threads(int(args.threads))
    label = "torch-1" if args.threads == "1" else "torch-N"
    threads = torch.get_num_threads()
    torch.manual_seed(1)

    def report(case, seconds, work):
        print(json.dumps({"name": f"{label}/{case}", "seconds": seconds, "work": work, "threads": threads,
                          "torch": torch.__version__}), flush=True)

    for name, layers in TOPOLOGIES.items():
        net = network(layers)
        rows = list(torch.empty(INPUT_VECTORS, layers[0], dtype=torch.float64).uniform_(-1, 1))
        state = {"next": 0}

        def run():
            with torch.inference_mode():
                net(rows[state["next"]])
            state["next"] = (state["next"] + 1) % INPUT_VECTORS

        report(f"W1/{name}", measure(run, args.min_time, args.repetitions), connections(layers))

    # W1b: a batch of inputs in one call.
    for name in ("T2", "T3"):
        layers = TOPOLOGIES[name]
        net = network(layers)
        batch = torch.empty(BATCH_INPUTS, layers[0], dtype=torch.float64).uniform_(-1, 1)

        def run_batch():
            with torch.inference_mode():
                net(batch)

        report(f"W1b/{name}", measure(run_batch, args.min_time, args.repetitions), connections(layers) * BATCH_INPUTS)

    inputs, outputs = read_train(args.data)
    num_data = inputs.shape[0]
    epoch_work = connections(DIGITS_LAYERS) * num_data
    loss_function = torch.nn.MSELoss()

    def full_batch_epoch(net, optimizer):
        optimizer.zero_grad()
        loss = loss_function(net(inputs), outputs)
        loss.backward()
        optimizer.step()
        return loss

    def rprop(net):
        return torch.optim.Rprop(net.parameters(), lr=0.001, etas=(0.5, 1.2), step_sizes=(1e-6, 50.0))

    net = network(DIGITS_LAYERS)
    optimizer = rprop(net)
    report("W2/rprop", measure(lambda: full_batch_epoch(net, optimizer), args.min_time, args.repetitions),
           epoch_work)

    net = network(DIGITS_LAYERS)
    optimizer = torch.optim.SGD(net.parameters(), lr=0.7)
    report("W2/batch", measure(lambda: full_batch_epoch(net, optimizer), args.min_time, args.repetitions),
           epoch_work)

    net = network(DIGITS_LAYERS)
    optimizer = torch.optim.SGD(net.parameters(), lr=0.7)
    pairs = list(zip(inputs, outputs))

    def incremental_epoch():
        for x, y in pairs:
            optimizer.zero_grad()
            loss_function(net(x), y).backward()
            optimizer.step()

    report("W2/incremental", measure(incremental_epoch, args.min_time, args.repetitions), epoch_work)

    net = network(DIGITS_LAYERS)

    def whole_run(epochs=WHOLE_RUN_EPOCHS):
        reset(net)
        optimizer = rprop(net)
        for _ in range(epochs):
            full_batch_epoch(net, optimizer)

    # A few epochs warm up; every repetition is one whole run.
    whole_runs = args.whole_run_repetitions or args.repetitions
    report("W2/rprop-200-epochs", measure(whole_run, 0.0, whole_runs, lambda: whole_run(5)),
           epoch_work * WHOLE_RUN_EPOCHS)
    return 0


if __name__ == "__main__":
    sys.exit(main())
