#!/usr/bin/python3
"""Turns iop_db_bench's JSON output into the plot and the tables of docs/performance.md.

    bench/plot.py BENCH.json PLOT.png PERFORMANCE.md

The plot shows query latency, and the load (open, one query, close), against database size for
the module and the literal build. The tables (scan ratios against the literal scan, the load, the
load against the floor, the memory kept and at its peak, the parse, traced scans, the comparison
against fnmatch) replace the part of PERFORMANCE.md between its "results" markers. A run that
lacks the figures of a table (a filtered run) leaves PERFORMANCE.md and the plot as they were.
The plot needs matplotlib (Debian: python3-matplotlib); without it the tables are still written.
"""
import json
import re
import sys

BEGIN = "<!-- results:begin -->"
END = "<!-- results:end -->"


def load(path):
    """Benchmark name -> entry: the median where repetitions were run, else the one run."""
    with open(path) as f:
        data = json.load(f)
    runs = {}
    for b in data["benchmarks"]:
        if b.get("error_occurred"):
            continue
        name = b.get("run_name", b["name"])
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                runs[name] = b
        elif name not in runs:
            runs[name] = b
    return data["context"], runs


def ns(entry):
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[entry.get("time_unit", "ns")]
    return entry["real_time"] * scale


def fmt_time(t):
    if t >= 1e6:
        return f"{t / 1e6:.2f} ms"
    if t >= 1e3:
        return f"{t / 1e3:.2f} µs"
    return f"{t:.0f} ns"


def scans(runs):
    """(form, pairs, where, lines) -> {impl: entry} for the scan benchmarks."""
    out = {}
    for name, entry in runs.items():
        m = re.fullmatch(r"scan/(literal|module)/(plain|range)/(\d)pair/(first|last|none)/(\d+)", name)
        if m:
            impl, form, pairs, where, lines = m.groups()
            out.setdefault((form, int(pairs), where, int(lines)), {})[impl] = entry
    return out


def scan_table(table):
    rows = [
        "| lines | form | pairs | match | literal scan | module | ratio | allocations per query (literal / module) |",
        "|---:|---|---:|---|---:|---:|---:|---|",
    ]
    order = {"first": 0, "last": 1, "none": 2}
    for key in sorted(table, key=lambda k: (k[3], k[0], k[1], order[k[2]])):
        form, pairs, where, lines = key
        both = table[key]
        if "literal" not in both or "module" not in both:
            continue
        lit, mod = both["literal"], both["module"]
        rows.append(
            f"| {lines:,} | {form} | {pairs} | {where} | {fmt_time(ns(lit))} | {fmt_time(ns(mod))} | "
            f"{ns(lit) / ns(mod):,.0f}× | {lit.get('allocs_per_query', 0):g} / "
            f"{mod.get('allocs_per_query', 0):g} |"
        )
    return rows


def size_key(name):
    return int(name.split("/")[-1])


def parse_table(runs):
    rows = [
        "| text | lines | bytes | parse | parse throughput | memchr line cut | kept, per text byte | peak while parsing, per text byte |",
        "|---|---:|---:|---:|---:|---:|---:|---:|",
    ]
    names = [n for n in runs if n.startswith("parse/")]
    for name in sorted(names, key=lambda n: (n.split("/")[1] != "bench", n.split("/")[1], size_key(n))):
        e = runs[name]
        shape = name.split("/")[1]
        cut = runs.get("cut/" + name[len("parse/"):])
        cut_rate = f"{cut['bytes_per_second'] / 1e6:,.0f} MB/s" if cut else ""
        rows.append(
            f"| {shape} | {int(e['lines']):,} | {int(e['text_bytes']):,} | {fmt_time(ns(e))} | "
            f"{e['bytes_per_second'] / 1e6:,.0f} MB/s | {cut_rate} | "
            f"{e['kept_per_text_byte']:.2f} | {e['peak_per_text_byte']:.2f} |"
        )
    return rows


def load_rows(runs):
    """(shape, lines) -> {(kind, impl): ns} for db_open alone and open, query, close, each measured
    with the literal build and the module in turn in every iteration."""
    out = {}
    for name, entry in runs.items():
        m = re.fullmatch(r"load/(open|first|none)/(\w+)/(\d+)/manual_time", name)
        if m:
            kind, shape, lines = m.groups()
            row = out.setdefault((shape, int(lines)), {})
            row[(kind, "literal")] = entry["literal_ns"]
            row[(kind, "module")] = entry["module_ns"]
    return out


def load_table(runs):
    rows = [
        "| text | lines | db_open: literal | module | speed-up | open, first-line query, close: literal | module | speed-up | open, no-match query, close: literal | module | speed-up |",
        "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|",
    ]
    table = load_rows(runs)
    for shape, lines in sorted(table, key=lambda k: (k[0] != "bench", k[0], k[1])):
        cells = [shape, f"{lines:,}"]
        for kind in ("open", "first", "none"):
            lit, mod = table[(shape, lines)].get((kind, "literal")), table[(shape, lines)].get((kind, "module"))
            if lit and mod:
                cells += [fmt_time(lit), fmt_time(mod), f"{lit / mod:.2f}×"]
            else:
                cells += ["", "", ""]
        rows.append("| " + " | ".join(cells) + " |")
    return rows


def traced_table(runs):
    rows = ["| lines | literal scan | module | ratio |", "|---:|---:|---:|---:|"]
    sizes = sorted({int(n.split("/")[-1]) for n in runs if n.startswith("traced/")})
    for lines in sizes:
        lit = runs.get(f"traced/literal/plain/1pair/none/{lines}")
        mod = runs.get(f"traced/module/plain/1pair/none/{lines}")
        if lit and mod:
            rows.append(f"| {lines:,} | {fmt_time(ns(lit))} | {fmt_time(ns(mod))} | {ns(lit) / ns(mod):.2f}× |")
    return rows


def compare_table(runs):
    rows = ["| case | icuLikeCompare | fnmatch (FNM_CASEFOLD) | ratio |", "|---|---:|---:|---:|"]
    for name, e in runs.items():
        m = re.fullmatch(r"compare/like/(.+)", name)
        if not m:
            continue
        other = runs.get(f"compare/fnmatch/{m.group(1)}")
        if other:
            rows.append(f"| {m.group(1)} | {fmt_time(ns(e))} | {fmt_time(ns(other))} | {ns(e) / ns(other):.2f}× |")
        else:
            rows.append(f"| {m.group(1)} | {fmt_time(ns(e))} | | |")
    return rows


def floor_table(runs):
    rows = [
        "| allocator | lines | floor | open, first-line query, close | times the floor |",
        "|---|---:|---:|---:|---:|",
    ]
    for name, e in sorted(runs.items(), key=lambda kv: (kv[0].split("/")[1] != "warm", kv[0])):
        m = re.fullmatch(r"floor/(warm|fresh)/bench/(\d+)/manual_time", name)
        if m:
            regime, lines = m.groups()
            rows.append(f"| {regime} | {int(lines):,} | {fmt_time(e['floor_ns'])} | "
                        f"{fmt_time(e['module_ns'])} | {e['module_ns'] / e['floor_ns']:.1f}× |")
    return rows


def memory_table(runs):
    rows = [
        "| text | lines | file bytes | kept, per file byte | peak while loading, per file byte |",
        "|---|---:|---:|---:|---:|",
    ]
    for name, e in sorted(runs.items()):
        m = re.fullmatch(r"memory/(\w+)/(\d+)/iterations:1", name)
        if m:
            rows.append(f"| {m.group(1)} | {int(m.group(2)):,} | {int(e['file_bytes']):,} | "
                        f"{e['kept_per_file_byte']:.2f} | {e['peak_per_file_byte']:.2f} |")
    return rows


def plot(table, runs, path):
    try:
        import matplotlib
    except ImportError:
        print(f"plot.py: matplotlib not found (apt-get install python3-matplotlib); {path} left "
              "as it was", file=sys.stderr)
        return
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, (ax, load_ax) = plt.subplots(1, 2, figsize=(15, 6))
    styles = {"literal": "--", "module": "-"}
    colors = iter(plt.rcParams["axes.prop_cycle"].by_key()["color"])
    for form, pairs in (("plain", 1), ("range", 5)):
        for where, marker in (("first", "^"), ("last", "o"), ("none", "s")):
            color = next(colors)
            for impl in ("literal", "module"):
                points = sorted(
                    (k[3], ns(v[impl]) / 1e3)
                    for k, v in table.items()
                    if k[:3] == (form, pairs, where) and impl in v
                )
                if points:
                    xs, ys = zip(*points)
                    ax.plot(xs, ys, styles[impl], marker=marker, color=color,
                            label=f"{impl}, {form} {pairs} pair{'s' if pairs > 1 else ''}, {where}")
    ax.set_xscale("log")
    ax.set_yscale("log")
    ax.set_xlabel("database lines")
    ax.set_ylabel("query latency (µs)")
    ax.set_title("Query latency against database size: literal scan (dashed) and module (solid)")
    ax.grid(True, which="both", alpha=0.3)
    ax.legend(fontsize=7, ncol=2)

    loads = load_rows(runs)
    colors = iter(plt.rcParams["axes.prop_cycle"].by_key()["color"])
    for kind, marker, label in (("open", "D", "db_open"), ("first", "^", "open, first-line query, close"),
                                ("none", "s", "open, no-match query, close")):
        color = next(colors)
        for impl in ("literal", "module"):
            points = sorted((k[1], v[(kind, impl)] / 1e3) for k, v in loads.items()
                            if k[0] == "bench" and (kind, impl) in v)
            if points:
                xs, ys = zip(*points)
                load_ax.plot(xs, ys, styles[impl], marker=marker, color=color, label=f"{impl}, {label}")
    load_ax.set_xscale("log")
    load_ax.set_yscale("log")
    load_ax.set_xlabel("database lines")
    load_ax.set_ylabel("time (µs)")
    load_ax.set_title("The load: literal build (dashed) and module (solid)")
    load_ax.grid(True, which="both", alpha=0.3)
    load_ax.legend(fontsize=7)
    fig.tight_layout()
    fig.savefig(path, dpi=110)


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    context, runs = load(sys.argv[1])
    table = scans(runs)
    sections = [
        ("Scans", scan_table(table)),
        ("The load", load_table(runs)),
        ("The load against the floor", floor_table(runs)),
        ("Memory (1,000,000 lines: the heap after db_open and one query, and the most held "
         "meanwhile, the text included)", memory_table(runs)),
        ("The parse", parse_table(runs)),
        ("With tracing on (every line writes its traces)", traced_table(runs)),
        ("The pattern comparison", compare_table(runs)),
    ]
    # Each table has two lines of header; one without a row means the run did not measure it.
    missing = [title for title, rows in sections if len(rows) <= 2]
    if missing:
        print("plot.py: the run has no figures for " + "; ".join(missing) + ", so " +
              sys.argv[3] + " and " + sys.argv[2] + " are left as they were", file=sys.stderr)
        return
    plot(table, runs, sys.argv[2])
    lines = [
        BEGIN,
        f"Run of {context.get('date', '')} on {context.get('num_cpus', '?')} CPUs at "
        f"{context.get('mhz_per_cpu', '?')} MHz; times are medians of the repetitions.",
    ]
    for title, rows in sections:
        lines += ["", f"### {title}", "", *rows]
    lines.append(END)
    with open(sys.argv[3]) as f:
        doc = f.read()
    start, end = doc.index(BEGIN), doc.index(END) + len(END)
    with open(sys.argv[3], "w") as f:
        f.write(doc[:start] + "\n".join(lines) + doc[end:])
    print(f"plot.py: {sys.argv[3]} refreshed")


if __name__ == "__main__":
    main()
