"""Stores and process set-ups for the fault and load tests."""

import os
import stat
import tempfile

import pydicom
import pydicom.uid

import hosttools


def WriteLargeStore(directory, copies):
    """The generated store, each file written `copies` times with fresh UIDs;
    returns [(SampleFile, bytes)]."""
    source = tempfile.mkdtemp(prefix="kelvane-load-source-")
    hosttools.WriteGeneratedStore(source)
    written = []
    for name in sorted(os.listdir(source)):
        for copy in range(copies):
            dataset = pydicom.dcmread(os.path.join(source, name))
            dataset.StudyInstanceUID = "%s.%d" % (dataset.StudyInstanceUID, copy + 1)
            dataset.SeriesInstanceUID = "%s.%d" % (dataset.SeriesInstanceUID, copy + 1)
            dataset.SOPInstanceUID = "%s.%d" % (dataset.SOPInstanceUID, copy + 1)
            dataset.file_meta.MediaStorageSOPInstanceUID = dataset.SOPInstanceUID
            path = os.path.join(directory, "%d-%s" % (copy, name))
            dataset.save_as(path)
            written.append(path)
        os.remove(os.path.join(source, name))
    os.rmdir(source)
    return [(hosttools.ReadSample(path), hosttools.ReadBytes(path)) for path in written]


def LimitedHost(directory, fileSizeLimit):
    """A launcher for the host that caps the size of every file it writes,
    with SIGXFSZ ignored, so that a write past the cap fails as on a full
    disk; installed through KELVANE_HOST."""
    launcher = os.path.join(directory, "limited-host")
    with open(launcher, "w") as out:
        out.write("#!/usr/bin/python3\n"
                  "import os, resource, signal, sys\n"
                  "signal.signal(signal.SIGXFSZ, signal.SIG_IGN)\n"
                  "resource.setrlimit(resource.RLIMIT_FSIZE, (%d, %d))\n"
                  "os.execv(%r, [%r] + sys.argv[1:])\n"
                  % (fileSizeLimit, fileSizeLimit, hosttools.HostBinary(), hosttools.HostBinary()))
    os.chmod(launcher, os.stat(launcher).st_mode | stat.S_IXUSR)
    return launcher


def ScratchFiles(host):
    if host.workDir is None or not os.path.isdir(host.workDir):
        return []
    return [name for name in os.listdir(host.workDir) if name.endswith(".tmp")]


def ResidentKilobytes(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS for process %d" % pid)
