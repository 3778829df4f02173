#!/usr/bin/python3
"""The browse page's image bytes: every thumbnail of a store of 512 x 512 CT
images, as the page asks for it (rows=128&columns=128&imageQuality=75),
against the same request without them (the full image at quality 100, which
the thumbnails were before; also the figure at quality 100, size alone).
Writes one JSON document of results. Loopback only; the host is stopped."""

import argparse
import html
import json
import os
import re
import sys
import tempfile
import urllib.parse

import http_bench

THUMBNAIL_SIZE = re.compile(r"&(rows|columns|imageQuality)=\d+")
IMAGE_SOURCE = re.compile(r'<img class="thumbnail" src="([^"]+)"')


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--host", required=True)
    parser.add_argument("--plugin", required=True)
    parser.add_argument("--make-store", required=True)
    parser.add_argument("--studies", type=int, default=10)
    parser.add_argument("--instances", type=int, default=5)
    parser.add_argument("--output", required=True)
    args = parser.parse_args()
    args.host, args.plugin, args.make_store, args.output = (
        os.path.abspath(p) for p in (args.host, args.plugin, args.make_store, args.output))

    with tempfile.TemporaryDirectory(prefix="kelvane-bench-browse-") as workdir:
        store = os.path.join(workdir, "store")
        http_bench.subprocess.run([args.make_store, store, str(args.studies), str(args.instances),
                                   "512"], check=True)
        host = http_bench.Host(args, store, workdir)
        try:
            page = host.get("/").decode("utf-8")
            sources = [html.unescape(source) for source in IMAGE_SOURCE.findall(page)]
            after = sum(len(host.get(source)) for source in sources)
            sizeOnly = sum(len(host.get(source.replace("&imageQuality=75", ""))) for source in sources)
            before = sum(len(host.get(THUMBNAIL_SIZE.sub("", source))) for source in sources)
            sized = sum(1 for source in sources
                        if {"rows", "columns"} <= set(urllib.parse.parse_qs(
                            urllib.parse.urlsplit(source).query)))
        finally:
            host.stop()

    results = {"images": len(sources), "sized_thumbnails": sized, "page_bytes": len(page),
               "image_bytes_before": before, "image_bytes_after": after,
               "image_bytes_size_only": sizeOnly,
               "ratio": before / after if after else 0.0}
    with open(args.output, "w") as out:
        json.dump(results, out, indent=2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
