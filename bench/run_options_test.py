#!/usr/bin/env python3
"""bench/run's options as it reads them, without running anything: --jobs reaches the
build's -j, every processor by default, and a count below 1 or not a number is
refused with the usage (exit 2) before anything is built."""
import os
import subprocess
import sys
import types

# bench/run has no .py ending: its source is run into a module of its own.
RUN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run")
bench = types.ModuleType("bench_run")
bench.__file__ = RUN
with open(RUN) as source:
    exec(compile(source.read(), RUN, "exec"), bench.__dict__)

failures = []


def build_jobs(argv):
    """The -j values of the build commands bench/run would run for these options."""
    calls = []
    bench.run_checked = lambda command, **kwargs: calls.append(command)
    bench.say = lambda text: None
    bench.build(bench.parse_arguments(argv))
    return [command[command.index("-j") + 1] for command in calls if "-j" in command]


for argv, expected in ((["--jobs", "3"], ["3"]), (["--quick", "--jobs=1"], ["1"]),
                       ([], [str(os.cpu_count() or 4)])):
    got = build_jobs(argv)
    if got != expected:
        failures.append(f"{argv}: builds with -j {got}, not {expected}")

for bad in ("0", "-2", "four"):
    result = subprocess.run([sys.executable, RUN, "--jobs", bad], capture_output=True, text=True)
    if result.returncode != 2 or "--jobs" not in result.stderr or "building" in result.stdout:
        failures.append(f"--jobs {bad}: exit {result.returncode}, {result.stderr.strip()!r}")

for failure in failures:
    print("FAILED:", failure)
print("bench/run options: " + ("all as expected" if not failures else f"{len(failures)} failed"))
sys.exit(1 if failures else 0)
