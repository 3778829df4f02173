#!/usr/bin/python3
"""HTTP figures: the development host with the plugin under wrk, against the
host's own file route and nginx serving the same file; JPEG requests at
several client thread counts; peak heap of DICOM requests under heaptrack.
Writes one JSON document of results. Loopback only; every child is stopped."""

import argparse
import json
import os
import pwd
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request


def median(values):
    ordered = sorted(values)
    return ordered[len(ordered) // 2]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Host:
    def __init__(self, args, store, workdir, wrapper=None):
        command = [args.host, "--store", store, "--plugin", args.plugin,
                   "--port", "0", "--bind", "127.0.0.1", "--threads", "16"]
        self.log = open(os.path.join(workdir, "host-%d.log" % time.time_ns()), "wb")
        # A session of its own: a wrapper (heaptrack) and the host get the
        # stop signal together, through the group of this child only.
        self.process = subprocess.Popen((wrapper or []) + command, stdout=subprocess.PIPE,
                                        stderr=self.log, cwd=workdir, start_new_session=True)
        deadline = time.time() + 120
        line = b""
        while time.time() < deadline:
            line = self.process.stdout.readline()
            if not line or b"Listening on" in line:
                break
        match = re.search(rb"http://([0-9.]+):(\d+)", line)
        if not match:
            self.stop()
            raise RuntimeError("the host did not start: %r" % line)
        self.base = "http://127.0.0.1:%s" % match.group(2).decode()

    def get_json(self, path):
        with urllib.request.urlopen(self.base + path, timeout=30) as answer:
            return json.load(answer)

    def get(self, path):
        with urllib.request.urlopen(self.base + path, timeout=60) as answer:
            return answer.read()

    def stop(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGINT)
            try:
                self.process.wait(timeout=120)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        self.log.close()


def last_object(host):
    """The object of the last study: the plugin's walk visits every study."""
    study = host.get_json("/studies/" + host.get_json("/studies")[-1])
    series = host.get_json("/series/" + study["Series"][0])
    instance = host.get_json("/instances/" + series["Instances"][0])
    return instance["ID"], {
        "requestType": "WADO",
        "studyUID": study["MainDicomTags"]["StudyInstanceUID"],
        "seriesUID": series["MainDicomTags"]["SeriesInstanceUID"],
        "objectUID": instance["MainDicomTags"]["SOPInstanceUID"],
    }


def wrk(url, threads, connections, seconds):
    out = subprocess.run(["wrk", "-t%d" % threads, "-c%d" % connections, "-d%ds" % seconds,
                          "--timeout", "30s", url],
                         capture_output=True, text=True, timeout=seconds + 60).stdout
    rate = re.search(r"Requests/sec:\s+([0-9.]+)", out)
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    if not rate or errors:
        raise RuntimeError("wrk failed on %s:\n%s" % (url, out))
    return float(rate.group(1))


def start_nginx(workdir, file_path):
    # nginx's workers may run as another user: they must reach the file.
    os.chmod(workdir, 0o711)
    os.chmod(file_path, 0o644)
    prefix = os.path.join(workdir, "nginx")
    root = os.path.join(prefix, "www")
    os.makedirs(root, exist_ok=True)
    for sub in ("body", "proxy", "fastcgi", "scgi", "uwsgi"):
        os.makedirs(os.path.join(prefix, sub), exist_ok=True)
    os.link(file_path, os.path.join(root, "object.dcm"))
    os.chmod(prefix, 0o755)
    os.chmod(root, 0o755)
    port = free_port()
    with open(os.path.join(prefix, "nginx.conf"), "w") as conf:
        # Workers run as whoever runs the benchmark: started as root, nginx
        # would switch them to "nobody", who may not reach a private folder.
        conf.write("""worker_processes 4;
user %(user)s;
daemon off;
pid %(p)s/nginx.pid;
error_log %(p)s/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path %(p)s/body;
  proxy_temp_path %(p)s/proxy;
  fastcgi_temp_path %(p)s/fastcgi;
  scgi_temp_path %(p)s/scgi;
  uwsgi_temp_path %(p)s/uwsgi;
  types { application/dicom dcm; }
  server { listen 127.0.0.1:%(port)d; root %(root)s; }
}
""" % {"p": prefix, "port": port, "root": root, "user": pwd.getpwuid(os.getuid()).pw_name})
    process = subprocess.Popen(["nginx", "-p", prefix, "-c", os.path.join(prefix, "nginx.conf"),
                                "-e", os.path.join(prefix, "error.log")],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    url = "http://127.0.0.1:%d/object.dcm" % port
    for _ in range(100):
        try:
            urllib.request.urlopen(url, timeout=2).read()
            return process, url
        except OSError:
            time.sleep(0.05)
    process.kill()
    process.wait()
    raise RuntimeError("nginx did not start")


def peak_heap(args, store, workdir, requests):
    """heaptrack's peak heap of a host run; requests are made one at a time."""
    output = os.path.join(workdir, "heaptrack-%d" % len(requests))
    host = Host(args, store, workdir, ["heaptrack", "-o", output])
    try:
        time.sleep(0.5)
        for path in requests:
            host.get(path)
    finally:
        host.stop()
    files = [f for f in os.listdir(workdir) if f.startswith(os.path.basename(output))]
    printed = subprocess.run(["heaptrack_print", os.path.join(workdir, files[0])],
                             capture_output=True, text=True, timeout=300).stdout
    match = re.search(r"peak heap memory consumption:\s*([0-9.]+)([KMGB]?)", printed)
    scale = {"": 1, "B": 1, "K": 1e3, "M": 1e6, "G": 1e9}[match.group(2)]
    return float(match.group(1)) * scale


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--plugin", required=True)
    parser.add_argument("--make-store", required=True)
    parser.add_argument("--output", required=True)
    parser.add_argument("--seconds", type=int, default=3)
    args = parser.parse_args()
    # The host runs in the scratch folder: its JPEG scratch files land there.
    args.host, args.plugin, args.make_store, args.output = (
        os.path.abspath(p) for p in (args.host, args.plugin, args.make_store, args.output))
    results = {"cores": os.cpu_count()}

    with tempfile.TemporaryDirectory(prefix="kelvane-http-bench-") as workdir:
        store = os.path.join(workdir, "store")
        subprocess.run([args.make_store, store, "10", "1", "512"], check=True)
        host = Host(args, store, workdir)
        nginx = None
        try:
            instance, query = last_object(host)
            dicom_query = dict(query, contentType="application/dicom")
            wado_dicom = host.base + "/wado?" + urllib.parse.urlencode(dicom_query)
            wado_jpeg = host.base + "/wado?" + urllib.parse.urlencode(query)
            file_url = host.base + "/instances/%s/file" % instance
            body = host.get("/instances/%s/file" % instance)
            if host.get(wado_dicom[len(host.base):]) != body:
                raise RuntimeError("the plugin's DICOM answer differs from the file")
            results["dicom_bytes"] = len(body)
            path = os.path.join(workdir, "object.dcm")
            with open(path, "wb") as f:
                f.write(body)
            nginx, nginx_url = start_nginx(workdir, path)

            # Side by side and interleaved, three rounds: the machine is noisy,
            # so each ratio is taken within a round and the median kept.
            rates = {"wado_dicom": [], "host_file": [], "nginx_file": []}
            for _ in range(3):
                rates["wado_dicom"].append(wrk(wado_dicom, 4, 8, args.seconds))
                rates["host_file"].append(wrk(file_url, 4, 8, args.seconds))
                rates["nginx_file"].append(wrk(nginx_url, 4, 8, args.seconds))
            for key, values in rates.items():
                results[key] = median(values)
            results["wado_per_host_file"] = median(
                [w / f for w, f in zip(rates["wado_dicom"], rates["host_file"])])
            results["wado_per_nginx"] = median(
                [w / n for w, n in zip(rates["wado_dicom"], rates["nginx_file"])])

            # Two sweeps; the better rate of each thread count is its capacity.
            sweeps = [{threads: wrk(wado_jpeg, threads, threads, args.seconds)
                       for threads in (1, 2, 4, 8, 15)} for _ in range(2)]
            results["jpeg"] = {str(threads): max(sweep[threads] for sweep in sweeps)
                               for threads in (1, 2, 4, 8, 15)}
        finally:
            if nginx is not None:
                nginx.send_signal(signal.SIGQUIT)
                try:
                    nginx.wait(timeout=20)
                except subprocess.TimeoutExpired:
                    nginx.kill()
                    nginx.wait()
            host.stop()

        # Peak heap of a request for a 50 MB file on the real host.
        big = os.path.join(workdir, "big")
        subprocess.run([args.make_store, big, "1", "1", "5120"], check=True)
        probe = Host(args, big, workdir)
        try:
            _, query = last_object(probe)
        finally:
            probe.stop()
        request = "/wado?" + urllib.parse.urlencode(dict(query, contentType="application/dicom"))
        size = os.path.getsize(os.path.join(big, "study0", "0.dcm"))
        idle = peak_heap(args, big, workdir, [])
        busy = peak_heap(args, big, workdir, [request] * 3)
        results["heap"] = {"file_bytes": size, "idle_peak": idle, "request_peak": busy - idle}

    with open(args.output, "w") as out:
        json.dump(results, out, indent=2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
