#!/usr/bin/python3
"""Prints the benchmark table: every figure beside its floor, the ratio and
the target. Reads the Google Benchmark JSON files and the HTTP results that
scripts/bench.sh wrote into one folder."""

import json
import os
import sys


def load_benchmarks(folder):
    """name -> (median CPU time in microseconds, counters) of every run."""
    results = {}
    for name in sorted(os.listdir(folder)):
        if not (name.startswith("bench-") and name.endswith(".json")):
            continue
        with open(os.path.join(folder, name)) as f:
            document = json.load(f)
        for run in document["benchmarks"]:
            if run.get("run_type") == "aggregate" and run.get("aggregate_name") != "median":
                continue
            if run.get("error_occurred"):
                continue  # a refusal: no figure, and the table says so
            key = "/".join(part for part in run["run_name"].split("/")
                           if not part.startswith(("min_time:", "iterations:", "repeats:"))
                           and part != "real_time")
            scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}[run["time_unit"]]
            # Indexing runs on several threads: its figure is wall time.
            clock = "real_time" if key.startswith("index/") else "cpu_time"
            results[key] = (run[clock] * scale, run)
    return results, document.get("context", {})


rows = []


def row(figure, measured, floor, ratio, target, ok):
    rows.append((figure, measured, floor, ratio, target, "yes" if ok else "NO"))


def fmt_us(us):
    return "%.0f ms" % (us / 1000) if us >= 10000 else "%.1f us" % us


def main(folder):
    bench, context = load_benchmarks(folder)
    t = lambda name: bench[name][0]
    counter = lambda name, key: bench[name][1][key]

    # 1. The walk.
    for n in (1, 10, 100, 1000):
        plugin, floor = t("walk/plugin/%d" % n), t("walk/floor/%d" % n)
        fetch = t("walk/fetch/%d" % n)
        row("walk, %d studies (%.2f us/study)" % (n, plugin / n), fmt_us(plugin),
            "JSON parse " + fmt_us(floor), "%.2f" % (plugin / floor), "<= 1.2", plugin / floor <= 1.2)
        row("  same, floor + host fetches", fmt_us(plugin), fmt_us(floor + fetch),
            "%.2f" % (plugin / (floor + fetch)), "(context)", True)
    slope_low = (t("walk/plugin/100") - t("walk/plugin/10")) / 90
    slope_high = (t("walk/plugin/1000") - t("walk/plugin/100")) / 900
    row("walk, cost per added study 100->1000 vs 10->100", "%.2f us" % slope_high,
        "%.2f us" % slope_low, "%.2f" % (slope_high / slope_low), "linear: about 1", 0.7 <= slope_high / slope_low <= 1.5)

    # 2. The DICOM answer.
    for mb in (1, 50):
        plugin, interface, copy = (t("dicom/%s/%d" % (k, mb)) for k in ("plugin", "interface", "copy"))
        extra_copies = counter("dicom/plugin/%d" % mb, "allocated_per_size") - counter(
            "dicom/interface/%d" % mb, "allocated_per_size")
        row("dicom %d MB: time beyond the interface" % mb, fmt_us(plugin - interface),
            "one copy " + fmt_us(copy), "%.2f" % ((plugin - interface) / copy), "(context)", True)
        row("dicom %d MB: bytes allocated beyond the interface" % mb, "%.2f x size" % extra_copies,
            "1 copy", "%.2f" % extra_copies, "<= 1 copy", extra_copies <= 1.05)
        peak = counter("dicom/plugin/%d" % mb, "peak_per_size")
        limit = 2 + 1.0 / mb
        row("dicom %d MB: peak heap of a request (in process)" % mb, "%.2f x size" % peak,
            "2 x size + 1 MB", "%.2f" % (peak / limit), "<= 1", peak <= limit)

    # 3. The JPEG answer.
    for index, (label, target) in enumerate((("512x512 grey", 1.3), ("2048x2048 RGB", 1.1))):
        plugin, floor = t("jpeg/plugin/preview:%d" % index), t("jpeg/floor/preview:%d" % index)
        row("jpeg %s" % label, fmt_us(plugin), "libpng+libjpeg " + fmt_us(floor),
            "%.2f" % (plugin / floor), "<= %.1f" % target, plugin / floor <= target)
        steps = [(s, t("jpeg/step/%s/preview:%d" % (s, index)))
                 for s in ("scratch_write", "read_png", "copy_and_expand", "draw_text", "write_jpeg")]
        listed = sum(us for _, us in steps)
        parts = ", ".join("%s %s" % (s, fmt_us(us)) for s, us in steps)
        row("  where it goes: " + parts, fmt_us(plugin - listed) + " other", "", "", "", True)

    # 4. HTTP.
    with open(os.path.join(folder, "http.json")) as f:
        http = json.load(f)
    wado, own, nginx = http["wado_dicom"], http["host_file"], http["nginx_file"]
    own_ratio, nginx_ratio = http["wado_per_host_file"], http["wado_per_nginx"]
    row("http /wado DICOM vs the host's /instances/ID/file (10 studies)", "%.0f req/s" % wado,
        "%.0f req/s" % own, "%.2f" % own_ratio, ">= 0.8", own_ratio >= 0.8)
    row("http /wado DICOM vs nginx serving the file", "%.0f req/s" % wado, "%.0f req/s" % nginx,
        "%.2f" % nginx_ratio, "(reference)", True)
    one = http["jpeg"]["1"]
    for threads in (2, 4, 8, 15):
        rate = http["jpeg"][str(threads)]
        efficiency = rate / (threads * one)
        applies = threads <= 8 and threads <= http["cores"]
        row("http JPEG, %d client threads" % threads, "%.0f req/s" % rate,
            "%d x %.0f req/s" % (threads, one), "%.2f" % efficiency,
            ">= 0.7" if applies else "(reported)", efficiency >= 0.7 or not applies)
    heap = http["heap"]
    size = heap["file_bytes"]
    limit = 2 * size + 1e6
    row("host heap peak, one /wado DICOM request of %.0f MB (heaptrack)" % (size / 1e6),
        "%.1f MB" % (heap["request_peak"] / 1e6), "%.1f MB" % (limit / 1e6),
        "%.2f" % (heap["request_peak"] / limit), "<= 1", heap["request_peak"] <= limit)

    # 5. Host start.
    host, floor = t("index/host"), t("index/floor")
    row("host start, index 10,000 files (%.1f us/file)" % (host / 10000), fmt_us(host),
        "DCMTK header loop " + fmt_us(floor), "%.2f" % (host / floor), "<= 1.2", host / floor <= 1.2)

    # 6. Rendered answers.
    if "render/thumbnail/plugin" in bench:
        plugin, floor = t("render/thumbnail/plugin"), t("render/thumbnail/floor")
        row("render: 256x256 q75 thumbnail of a 2048x2048 16-bit CT", fmt_us(plugin),
            "DCMTK+libjpeg-turbo " + fmt_us(floor), "%.2f" % (plugin / floor), "<= 1.25",
            plugin / floor <= 1.25)
    else:
        row("render: thumbnail of a 2048x2048 CT: the plugin refused it", "", "", "", "<= 1.25", False)
    if "deidentify/plugin" in bench and "deidentify/floor" in bench:
        plugin, floor = t("deidentify/plugin"), t("deidentify/floor")
        row("anonymize=yes: 512x512 CT with 400 references", fmt_us(plugin),
            "DCMTK parse+write " + fmt_us(floor), "%.2f" % (plugin / floor), "<= 2", plugin / floor <= 2)
    else:
        row("anonymize=yes: the de-identifier refused its object", "", "", "", "<= 2", False)
    if "render/frame/frame:1" in bench and "render/frame/frame:250" in bench:
        first, middle = t("render/frame/frame:1"), t("render/frame/frame:250")
        row("render: frame 250 vs frame 1 of a 500-frame 512x512 object", fmt_us(middle),
            fmt_us(first), "%.2f" % (middle / first), "<= 2", middle / first <= 2)
    else:
        row("render: frames of a 500-frame object: the plugin refused them", "", "", "", "<= 2", False)
    browse_path = os.path.join(folder, "browse.json")
    if os.path.exists(browse_path):
        with open(browse_path) as f:
            browse = json.load(f)
        ratio = browse["ratio"]
        row("browse page, %d thumbnails of 512x512 CT: image bytes before / after" % browse["images"],
            "%.0f kB" % (browse["image_bytes_after"] / 1e3),
            "%.0f kB" % (browse["image_bytes_before"] / 1e3), "%.1f" % ratio, ">= 10", ratio >= 10)
        sizeOnly = browse["image_bytes_size_only"]
        row("  same, the size alone at quality 100", "%.0f kB" % (sizeOnly / 1e3),
            "%.0f kB" % (browse["image_bytes_before"] / 1e3),
            "%.1f" % (browse["image_bytes_before"] / sizeOnly), "(context)", True)

    widths = [max(len(str(r[i])) for r in rows + [("Figure", "Measured", "Floor", "Ratio", "Target", "Met")])
              for i in range(6)]
    header = ("Figure", "Measured", "Floor", "Ratio", "Target", "Met")
    print("Cores: %s   (medians of repetitions; CPU times, wall time for indexing)" % (context.get("num_cpus") or http["cores"]))
    for r in [header] + rows:
        print("  ".join(str(c).ljust(w) for c, w in zip(r, widths)).rstrip())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
