"""The benchmark's helpers' one way to time calls inside a process: every
call once a round, in the same order, and each call's median."""

import statistics
import time


def medians(calls, rounds):
    """The median seconds of each of `calls` (a dict of name to function) over `rounds` rounds."""
    times = {name: [] for name in calls}
    for _ in range(rounds):
        for name, call in calls.items():
            start = time.perf_counter()
            call()
            times[name].append(time.perf_counter() - start)
    return {name: statistics.median(t) for name, t in times.items()}
