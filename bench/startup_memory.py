#!/usr/bin/env python3
"""Start-up time and memory of the browser against a bare WebKitGTK program.

Both programs run on a private Xvfb and load pages from a loopback server;
their runs alternate, and every figure is the median of its runs:

  cold start   fresh data directory, one address on the command line, from
               the process's start to that page's load event
  warm start   a data directory used before, holding a 50-tab workspace for
               the browser (the bare program keeps its one view), to the
               active page's load event
  memory       PSS of the whole process tree (the program and every process
               it started: web, network, sandbox helpers) with one page
  each tab     the same with more pages open, per extra page

Then the browser's own benchmarks of the JSON hot paths run (proxy core
configuration, workspace, state push), and the figures are set against
the goals. The machine may be busy with other work: run it more than once
and read the medians.

  bench/startup_memory.py [--build build] [--runs 5] [--extra-tabs 4]
"""

import argparse
import http.server
import json
import os
import pathlib
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

SOURCE_DIR = pathlib.Path(__file__).resolve().parent.parent
MIB = 1024 * 1024

PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Page {n}</title>
<style>body{{font:15px system-ui,sans-serif;margin:40px}} p{{max-width:40em}}</style></head>
<body><h1>Page {n}</h1>
{paragraphs}
<script>window.addEventListener('load',()=>{{document.title='Loaded {n}'}});</script>
</body></html>
"""


class PageServer:
    """Pages /page/N on 127.0.0.1, never cached, each request's arrival noted."""

    def __init__(self):
        self.arrivals = []
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                server.arrivals.append((time.monotonic() * 1000.0, self.path))
                number = self.path.rsplit("/", 1)[-1]
                body = PAGE.format(n=number, paragraphs="\n".join(
                    "<p>Paragraph %d of a plain page with some text to lay out and paint.</p>" % i
                    for i in range(40))).encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def url(self, n):
        return "http://127.0.0.1:%d/page/%d" % (self.httpd.server_address[1], n)

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class Display:
    """A private Xvfb, stopped with the benchmark."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        ready, _, _ = select.select([read_end], [], [], 20)
        number = os.read(read_end, 32).decode().strip() if ready else ""
        os.close(read_end)
        if not number:
            self.stop()
            sys.exit("startup_memory: Xvfb did not start")
        self.name = ":" + number

    def stop(self):
        self.process.terminate()
        self.process.wait(10)


def process_tree(root):
    """The pid of `root` and of every process below it."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append(int(entry))
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(children.get(pid, []))
    return tree


def tree_pss(root):
    """Summed PSS in bytes of the process tree under `root`."""
    total = 0
    for pid in process_tree(root):
        try:
            with open("/proc/%d/smaps_rollup" % pid) as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1]) * 1024
                        break
        except OSError:
            pass
    return total


def process_starts(root, spawned_ms):
    """(ms after spawn, name) of every process of the tree, by start time."""
    ticks = os.sysconf("SC_CLK_TCK")
    boot_offset = time.clock_gettime(time.CLOCK_BOOTTIME) - time.monotonic()
    starts = []
    for pid in process_tree(root):
        try:
            with open("/proc/%d/stat" % pid) as f:
                text = f.read()
        except OSError:
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        started = int(text.rsplit(")", 1)[1].split()[19]) / ticks
        starts.append(((started - boot_offset) * 1000.0 - spawned_ms, name))
    return sorted(starts)


class Run:
    """One start of a program; stopped when the figures are taken."""

    def __init__(self, argv, env):
        self.spawned_ms = time.monotonic() * 1000.0
        self.process = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                        start_new_session=True)
        self.pending = b""
        self.trace = []
        self.other_lines = []
        # When each address finished loading, ms after spawn; loads may
        # finish in any order.
        self.loaded = {}

    def read_lines(self, wait_s):
        """Takes in what the program wrote, waiting up to `wait_s`; False at its end."""
        ready, _, _ = select.select([self.process.stderr], [], [], wait_s)
        if not ready:
            return True
        chunk = os.read(self.process.stderr.fileno(), 65536)
        if not chunk:
            return False
        self.pending += chunk
        *lines, self.pending = self.pending.split(b"\n")
        for line in lines:
            parts = line.decode(errors="replace").split()
            if len(parts) >= 3 and parts[0] == "startup-trace":
                self.note(parts)
            elif parts:
                self.other_lines.append(" ".join(parts))
        return True

    def wait_for_load(self, url, timeout_s=60):
        """ms from spawn to the load event of `url`, or None."""
        deadline = time.monotonic() + timeout_s
        while url not in self.loaded and time.monotonic() < deadline:
            if not self.read_lines(0.2) and self.process.poll() is not None:
                break
        return self.loaded.get(url)

    def note(self, parts):
        at = float(parts[1]) - self.spawned_ms
        self.trace.append((at, parts[2], " ".join(parts[3:])))
        if parts[2] == "tab-load-finished" and len(parts) > 3:
            self.loaded.setdefault(parts[3], at)

    def drain(self):
        """Reads what the program wrote since, so that its pipe never fills."""
        while self.read_lines(0):
            if not select.select([self.process.stderr], [], [], 0)[0]:
                break

    def settled_pss(self, settle_s):
        """PSS once it has stopped growing (at most `settle_s` and then some)."""
        time.sleep(settle_s)
        last = tree_pss(self.process.pid)
        for _ in range(10):
            self.drain()
            time.sleep(0.5)
            now = tree_pss(self.process.pid)
            if abs(now - last) < 2 * MIB:
                return now
            last = now
        return last

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(15)
            except subprocess.TimeoutExpired:
                pass
        # Web and network processes left behind go with their group.
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.process.wait()
        self.process.stderr.close()


def workspace_document(urls, active=0):
    """A workspace.json with one space holding `urls` as tabs."""
    tabs = [{"id": "bench-tab-%d" % i, "space_id": "bench-space", "folder_id": "", "url": url,
             "title": "Page %d" % i, "favicon_url": "", "pinned": False} for i, url in enumerate(urls)]
    return {"version": 5,
            "spaces": [{"id": "bench-space", "name": "Bench", "color": "#6E7BF2", "icon": "",
                        "active_tab_id": tabs[active]["id"], "proxy": ""}],
            "folders": [], "tabs": tabs, "bookmarks": [], "active_space_id": "bench-space",
            "settings": {"onboarded": True}, "pending_purge": []}


class Programs:
    def __init__(self, build_dir, display, scratch, earlier_build=None):
        # "earlier" is the browser of another build, measured beside this one.
        self.paths = {"bare": build_dir / "bench" / "bench_bare_webkit", "tarvok": build_dir / "tarvok"}
        if earlier_build:
            self.paths["earlier"] = earlier_build / "tarvok"
        self.names = list(self.paths)
        for program in self.paths.values():
            if not program.exists():
                sys.exit("startup_memory: %s is missing; build first (scripts/build)" % program)
        self.scratch = scratch
        self.env = dict(os.environ, DISPLAY=display, GTK_A11Y="none", ZELTO_STARTUP_TRACE="1",
                        NO_AT_BRIDGE="1", ZELTO_UI_DIR=str(SOURCE_DIR / "ui"))
        self.env.pop("WAYLAND_DISPLAY", None)
        self.count = 0

    def fresh_dir(self, name):
        self.count += 1
        path = self.scratch / ("%s-%d" % (name, self.count))
        path.mkdir()
        return path

    def start(self, which, data_dir, urls, home=None):
        env = dict(self.env, HOME=str(home or data_dir), XDG_CONFIG_HOME=str(data_dir / "config"),
                   XDG_CACHE_HOME=str(data_dir / "cache"), XDG_DATA_HOME=str(data_dir / "share"))
        if which != "bare":
            env["ZELTO_USER_DATA_DIR"] = str(data_dir / "profile")
            return Run([str(self.paths[which])] + urls, env)
        return Run([str(self.paths["bare"]), str(data_dir / "profile")] + urls, env)


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def measure(programs, server, runs, extra_tabs, show_trace):
    figures = {which: {"cold": [], "warm": [], "pss1": [], "per_tab": []} for which in programs.names}
    page = server.url(0)

    # Warm data directories: the browser's holds 50 tabs, and both have been
    # started once before they are measured.
    warm = {}
    for which in programs.names:
        data_dir = programs.fresh_dir("warm-" + which)
        (data_dir / "profile").mkdir()
        if which != "bare":
            document = workspace_document([server.url(i) for i in range(50)])
            (data_dir / "profile" / "workspace.json").write_text(json.dumps(document, indent=2))
        run = programs.start(which, data_dir, [] if which != "bare" else [page])
        run.wait_for_load(page)
        run.stop()
        warm[which] = data_dir

    traced = None
    for round_number in range(runs):
        # Alternate which program goes first, so neither always runs on the
        # heels of the other.
        shift = round_number % len(programs.names)
        order = programs.names[shift:] + programs.names[:shift]
        for which in order:
            data_dir = programs.fresh_dir("cold-" + which)
            server.arrivals.clear()
            run = programs.start(which, data_dir, [page])
            figures[which]["cold"].append(run.wait_for_load(page))
            if which == "tarvok" and traced is None:
                run.drain()
                traced = (run, list(server.arrivals), process_starts(run.process.pid, run.spawned_ms))
            run.stop()

        for which in order:
            run = programs.start(which, warm[which], [] if which != "bare" else [page])
            figures[which]["warm"].append(run.wait_for_load(page))
            run.stop()

        for which in order:
            pss = {}
            for pages in (1, 1 + extra_tabs):
                data_dir = programs.fresh_dir("memory-" + which)
                (data_dir / "profile").mkdir()
                urls = [server.url(100 + i) for i in range(pages)]
                if which != "bare":
                    # One restored tab, the rest opened as links.
                    document = workspace_document(urls[:1])
                    (data_dir / "profile" / "workspace.json").write_text(json.dumps(document, indent=2))
                    run = programs.start(which, data_dir, urls[1:])
                else:
                    run = programs.start(which, data_dir, urls)
                for url in urls:
                    run.wait_for_load(url)
                pss[pages] = run.settled_pss(3)
                run.stop()
            figures[which]["pss1"].append(pss[1])
            figures[which]["per_tab"].append((pss[1 + extra_tabs] - pss[1]) / extra_tabs)
        print("  round %d of %d done" % (round_number + 1, runs), file=sys.stderr)

    if show_trace and traced:
        run, arrivals, starts = traced
        print("\nThe browser's first cold start, ms after its process started:")
        events = [(at, "trace", event + (" " + detail if detail else "")) for at, event, detail in run.trace]
        events += [(at - run.spawned_ms, "server", "request " + path) for at, path in arrivals]
        events += [(at, "process", name) for at, name in starts]
        for at, source, text in sorted(events):
            print("  %8.1f  %-7s %s" % (at, source, text))
    return figures


def run_benchmark(build_dir, binary, name_filter):
    """Real time in ms of the benchmarks in `binary` matching `name_filter`."""
    path = build_dir / "bench" / binary
    if not path.exists():
        return {}
    output = subprocess.run([str(path), "--benchmark_filter=" + name_filter, "--benchmark_format=json",
                             "--benchmark_repetitions=5", "--benchmark_report_aggregates_only=true"],
                            capture_output=True, text=True, env=dict(os.environ, GTK_A11Y="none"))
    try:
        entries = json.loads(output.stdout)["benchmarks"] if output.returncode == 0 else []
    except (ValueError, KeyError):
        entries = []
    results = {}
    for entry in entries:
        if entry.get("aggregate_name") != "median":
            continue
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1000.0}[entry["time_unit"]]
        # Benchmarks timed by hand carry "/manual_time" in their names.
        results[entry["run_name"].replace("/manual_time", "")] = entry["real_time"] * scale
    return results


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=str(SOURCE_DIR / "build"), help="build directory")
    parser.add_argument("--runs", type=int, default=5, help="runs of each program and measure")
    parser.add_argument("--earlier", help="another build directory whose browser runs beside this one's")
    parser.add_argument("--extra-tabs", type=int, default=4, help="pages added for the per-tab figure")
    parser.add_argument("--no-trace", action="store_true", help="leave out the start-up timeline")
    parser.add_argument("--no-microbenchmarks", action="store_true", help="leave out the JSON benchmarks")
    args = parser.parse_args()
    build_dir = pathlib.Path(args.build).resolve()
    for tool in ("Xvfb",):
        if not shutil.which(tool):
            sys.exit("startup_memory: %s is not installed (scripts/setup)" % tool)

    scratch = pathlib.Path(tempfile.mkdtemp(prefix="startup-memory-"))
    display = Display()
    server = PageServer()
    try:
        programs = Programs(build_dir, display.name, scratch,
                            pathlib.Path(args.earlier).resolve() if args.earlier else None)
        figures = measure(programs, server, args.runs, args.extra_tabs, not args.no_trace)
    finally:
        server.stop()
        display.stop()
        shutil.rmtree(scratch, ignore_errors=True)

    print("\nEvery run (ms, and MiB for memory):")
    for which, measures in figures.items():
        for key, values in measures.items():
            scale = MIB if key in ("pss1", "per_tab") else 1
            print("  %-8s %-8s %s" % (which, key, " ".join("-" if v is None else "%.1f" % (v / scale) for v in values)))

    bare = {key: median(values) for key, values in figures["bare"].items()}
    ours = {key: median(values) for key, values in figures["tarvok"].items()}

    def row(what, b, t, unit, goal_text, met):
        if b is None or t is None:
            print("%-34s %10s %10s %12s  %s" % (what, "-", "-", "-", goal_text))
            return
        difference = t - b
        print("%-34s %10.1f %10.1f %+11.1f %s  %-16s %s" % (
            what, b, t, difference, unit, goal_text, "met" if met(b, t) else "NOT met"))

    print("\nMedians of %d alternating runs (bare WebKitGTK vs tarvok):" % args.runs)
    print("%-34s %10s %10s %12s  %-16s %s" % ("what", "bare", "tarvok", "difference", "goal", ""))
    row("cold start to first onload (ms)", bare["cold"], ours["cold"], "ms", "bare + 150 ms",
        lambda b, t: t - b <= 150)
    row("warm start, 50-tab workspace (ms)", bare["warm"], ours["warm"], "ms", "bare + 100 ms",
        lambda b, t: t - b <= 100)
    pss_b = bare["pss1"] / MIB if bare["pss1"] else None
    pss_t = ours["pss1"] / MIB if ours["pss1"] else None
    row("PSS with 1 tab (MiB)", pss_b, pss_t, "MiB", "bare + 120 MiB", lambda b, t: t - b <= 120)
    tab_b = bare["per_tab"] / MIB if bare["per_tab"] else None
    tab_t = ours["per_tab"] / MIB if ours["per_tab"] else None
    row("each extra tab (MiB)", tab_b, tab_t, "MiB", "bare's figure", lambda b, t: t <= b * 1.05)
    if ours["cold"] and bare["cold"]:
        print("ratios tarvok/bare: cold %.2f, warm %.2f, PSS %.2f, per tab %.2f" % (
            ours["cold"] / bare["cold"], ours["warm"] / bare["warm"] if bare["warm"] else 0,
            (pss_t or 0) / (pss_b or 1), (tab_t or 0) / (tab_b or 1)))

    if "earlier" in figures:
        earlier = {key: median(values) for key, values in figures["earlier"].items()}
        print("\nThe earlier build's browser in the same runs (bare, earlier, this build):")
        for what, key, scale in (("cold start (ms)", "cold", 1), ("warm start (ms)", "warm", 1),
                                 ("PSS with 1 tab (MiB)", "pss1", MIB), ("each extra tab (MiB)", "per_tab", MIB)):
            values = [bare[key], earlier[key], ours[key]]
            if None in values:
                continue
            b, e, t = (v / scale for v in values)
            print("%-34s %10.1f %10.1f %10.1f   bare + %.1f before, bare + %.1f now" % (what, b, e, t, e - b, t - b))

    if args.no_microbenchmarks:
        return
    print("\nThe browser's own benchmarks (medians of 5 repetitions, ms):")
    checks = [
        ("proxy core configuration, 20,000 nodes", "bench_core_proxy_config_bench", "BM_ConfigForTwentyThousandNodes",
         100.0),
        ("serialising a 5,000-tab workspace", "bench_core_workspace_store_bench", "BM_SerializeLargeWorkspace", 5.0),
        ("state push, 500 tabs: whole document built", "bench_browser_state_push_bench", "BM_BuildState", None),
        ("state push, 500 tabs: the browser's share", "bench_browser_state_push_bench", "BM_StatePatchBuild", None),
        ("state push, 500 tabs: build + sidebar render", "bench_browser_state_push_bench", "BM_StatePushEndToEnd/0",
         5.0),
        ("state push, 500 tabs, nothing the sidebar shows changed", "bench_browser_state_push_bench",
         "BM_UnchangedStatePush", 5.0),
    ]
    for what, binary, name, goal in checks:
        env_display = None
        results = {}
        if binary.startswith("bench_browser_"):
            env_display = Display()
            os.environ["DISPLAY"] = env_display.name
        try:
            results = run_benchmark(build_dir, binary, "^" + name + "(/|$)")
        finally:
            if env_display:
                env_display.stop()
        value = results.get(name)
        if value is None:
            print("%-46s %10s" % (what, "-"))
        elif goal is None:
            print("%-46s %10.2f" % (what, value))
        else:
            print("%-46s %10.2f  goal %g ms  %s" % (what, value, goal, "met" if value <= goal else "NOT met"))


if __name__ == "__main__":
    main()
