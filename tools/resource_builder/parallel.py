"""Runs independent steps of the builder side by side in forked worker processes.

The steps are plain callables (closures over the data read so far): the workers are forked
after they are set, so only their results travel between processes. The results come back
in the order of the steps, so the output does not depend on the number of workers.
"""

from __future__ import annotations

import multiprocessing
import os

_steps: list = []


def _run_step(index: int):
    return _steps[index]()


def workers() -> int:
    """TARNOVEL_BUILDER_JOBS, else the processors this process may use."""
    jobs = os.environ.get("TARNOVEL_BUILDER_JOBS")
    if jobs:
        return max(1, int(jobs))
    return max(1, len(os.sched_getaffinity(0)))


def _side_by_side(count: int) -> bool:
    """Whether count steps go to forked processes: more than one worker is allowed, and this
    is not a worker itself (a pool's workers may not fork)."""
    return count > 1 and multiprocessing.parent_process() is None


def run(steps: list) -> list:
    """The results of the steps, in their order."""
    global _steps
    count = min(len(steps), workers())
    if not _side_by_side(count):
        return [step() for step in steps]
    _steps = list(steps)
    try:
        with multiprocessing.get_context("fork").Pool(count) as pool:
            return pool.map(_run_step, range(len(_steps)), chunksize=1)
    finally:
        _steps = []


def chunks(items: list, count: int) -> list:
    """items dealt into at most count lists of nearly equal length, in order."""
    count = max(1, min(count, len(items)))
    size, extra = divmod(len(items), count)
    out, start = [], 0
    for i in range(count):
        end = start + size + (1 if i < extra else 0)
        out.append(items[start:end])
        start = end
    return out


def start(steps: list) -> list:
    """Starts each step (one whose result is not needed, such as writing a file) in a forked
    process of its own and returns the processes for finish(); with one worker the steps run
    at once."""
    if not _side_by_side(workers()):
        for step in steps:
            step()
        return []
    processes = [multiprocessing.get_context("fork").Process(target=step) for step in steps]
    for process in processes:
        process.start()
    return processes


def finish(processes: list):
    """Waits for the processes of start(); raises when one of them failed."""
    for process in processes:
        process.join()
    failed = sum(1 for process in processes if process.exitcode != 0)
    if failed:
        raise RuntimeError("%d of %d background steps failed" % (failed, len(processes)))
