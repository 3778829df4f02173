"""The development host as the one-host benchmarks run it: started on the
port it picks and prints first, read from /proc while it serves, asked for
its REST documents, and ended when the figure is taken."""

import argparse
import json
import re
import subprocess
import urllib.request


def arguments():
    """A parser of the options every such benchmark takes."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--plugin", required=True)
    return parser


def start(command):
    """The host that command starts (it must take --port 0), and its port."""
    host = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        return host, int(re.search(rb":(\d+)$", host.stdout.readline().strip()).group(1))
    except BaseException:
        stop(host)
        raise


def stop(host):
    host.terminate()
    host.wait(timeout=60)


def memory_of(pid, field):
    """A size field of /proc/PID/status (VmRSS, VmHWM) in bytes; 0 when absent."""
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    return 0


def fetch_json(url, timeout):
    with urllib.request.urlopen(url, timeout=timeout) as answer:
        return json.load(answer)


def first_instance(base, timeout):
    """The ID of the first instance of the first study the host at base lists."""
    study = fetch_json(base + "/studies", timeout)[0]
    series = fetch_json(base + "/studies/" + study, timeout)["Series"][0]
    return fetch_json(base + "/series/" + series, timeout)["Instances"][0]
