"""Helpers for the end-to-end tests: run the development host over a store,
speak HTTP to it, read its log, and build stores to serve.

Paths of the programs under test come from the environment (CTest sets them):
KELVANE_HOST, KELVANE_PLUGIN and KELVANE_SAMPLE_STORE_TOOL.
"""

import collections
import http.client
import json
import os
import queue
import re
import resource
import shutil
import signal
import subprocess
import tempfile
import threading
import urllib.parse
import warnings

import pydicom

# Bounds that keep a broken host from hanging the suite; they are not speed checks.
START_TIMEOUT = 30.0
STOP_TIMEOUT = 30.0
LOG_TIMEOUT = 30.0
HTTP_TIMEOUT = 60.0

PLUGIN_NAME = "wado-sample"
LISTENING = re.compile(r"^Listening on http://127\.0\.0\.1:(\d+)$")
LOG_LINE = re.compile(r"^(ERROR|WARNING|INFO) \[([^\]]+)\] ")

REFUSAL_BODY = "The plugin refused the request"


def ProgramPath(variable):
    path = os.environ.get(variable, "")
    if not path or not os.path.isfile(path):
        raise RuntimeError(
            "environment variable %s must name the built program (got %r); "
            "run these tests through ctest" % (variable, path))
    return path


def HostBinary():
    return ProgramPath("KELVANE_HOST")


def PluginLibrary():
    return ProgramPath("KELVANE_PLUGIN")


def SampleStoreTool():
    return ProgramPath("KELVANE_SAMPLE_STORE_TOOL")


def PluginLine(level, message):
    return "%s [%s] %s" % (level, PLUGIN_NAME, message)


def IsPluginLine(line):
    match = LOG_LINE.match(line)
    return match is not None and match.group(2) == PLUGIN_NAME


Response = collections.namedtuple("Response", "status contentType body")
# headers: an http.client.HTTPMessage (case-insensitive get, get_all).
FullResponse = collections.namedtuple("FullResponse", "status headers body")


class HostError(AssertionError):
    pass


class Host:
    """The development host running as a child process on a free loopback port.

    Its working directory is a fresh temporary folder (see workDir), so that
    anything it leaves behind can be seen and is removed afterwards."""

    def __init__(self, store, plugins=None, extraArguments=(), descriptorLimit=None,
                 logFile=None):
        self.store = store
        # An open file for the host's stderr instead of the pipe that the log
        # methods below read; its test reads the file itself.
        self.logFile = logFile
        self.plugins = [PluginLibrary()] if plugins is None else list(plugins)
        self.extraArguments = list(extraArguments)
        self.descriptorLimit = descriptorLimit  # the host's RLIMIT_NOFILE, soft and hard
        self.workDir = None
        self.port = None
        self.process = None
        self.returnCode = None
        self._lines = []
        self._linesChanged = threading.Condition()
        self._stdoutLines = queue.Queue()
        self._readers = []
        self._markers = 0
        self._logFlowing = threading.Event()
        self._logFlowing.set()

    # -- lifetime ---------------------------------------------------------

    def Start(self):
        self.workDir = tempfile.mkdtemp(prefix="kelvane-host-cwd-")
        command = [HostBinary(), "--store", self.store]
        for plugin in self.plugins:
            command += ["--plugin", plugin]
        command += ["--port", "0", "--bind", "127.0.0.1"] + self.extraArguments
        self.process = subprocess.Popen(
            command, cwd=self.workDir, stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE if self.logFile is None else self.logFile,
            preexec_fn=self._LimitDescriptors)
        self._readers = [
            threading.Thread(target=self._ReadStdout, args=(self.process.stdout,), daemon=True)]
        if self.logFile is None:
            self._readers.append(threading.Thread(target=self._ReadStderr,
                                                  args=(self.process.stderr,), daemon=True))
        for reader in self._readers:
            reader.start()

        try:
            line = self._stdoutLines.get(timeout=START_TIMEOUT)
        except queue.Empty:
            self.Cleanup()
            raise HostError("the host printed no Listening line within %.0f s; log:\n%s"
                            % (START_TIMEOUT, "\n".join(self.Lines())))
        if line is None:
            self.Cleanup()
            raise HostError("the host ended (exit code %s) before listening; log:\n%s"
                            % (self.returnCode, "\n".join(self.Lines())))
        match = LISTENING.match(line)
        if match is None:
            self.Cleanup()
            raise HostError("unexpected first line on stdout: %r" % line)
        self.port = int(match.group(1))
        if self.plugins and self.logFile is None:
            # The plugin's first line may still be on its way through the
            # pipe; tests that mark the log must start after it.
            try:
                self.WaitForLine(PluginLine("WARNING", "Initializing WADO sample"))
            except HostError:
                self.Cleanup()
                raise
        return self

    def _LimitDescriptors(self):
        if self.descriptorLimit is not None:
            resource.setrlimit(resource.RLIMIT_NOFILE, (self.descriptorLimit, self.descriptorLimit))

    def Stop(self):
        """Sends SIGTERM and waits for the exit; returns the exit code."""
        if self.process is None:
            return self.returnCode
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            self.returnCode = self.process.wait(timeout=STOP_TIMEOUT)
        except subprocess.TimeoutExpired:
            self._Kill()
            raise HostError("the host did not stop within %.0f s of SIGTERM" % STOP_TIMEOUT)
        self._Finish()
        return self.returnCode

    def Cleanup(self):
        """Stops the host if it still runs (SIGTERM, then SIGKILL) and removes
        its working directory; never raises."""
        if self.process is not None:
            try:
                self.Stop()
            except HostError:
                pass
        if self.workDir is not None:
            shutil.rmtree(self.workDir, ignore_errors=True)
            self.workDir = None

    def __enter__(self):
        return self.Start()

    def __exit__(self, excType, exc, traceback):
        try:
            if self.process is not None:
                code = self.Stop()
                if excType is None and code != 0:
                    raise HostError("the host exited with code %s after SIGTERM" % code)
        finally:
            self.Cleanup()
        return False

    def _Kill(self):
        if self.process is None:
            return
        if self.process.poll() is None:
            self.process.kill()
        self.returnCode = self.process.wait(timeout=STOP_TIMEOUT)
        self._Finish()

    def _Finish(self):
        self._logFlowing.set()
        for reader in self._readers:
            reader.join(timeout=STOP_TIMEOUT)
        self.process.stdout.close()
        if self.process.stderr is not None:
            self.process.stderr.close()
        self.process = None

    def _ReadStdout(self, stream):
        for raw in stream:
            self._stdoutLines.put(raw.rstrip(b"\n").decode("utf-8", "replace"))
        self._stdoutLines.put(None)

    def _ReadStderr(self, stream):
        # Split on LF only: a stray CR inside a line must stay visible.
        for raw in stream:
            self._logFlowing.wait()
            line = raw[:-1] if raw.endswith(b"\n") else raw
            with self._linesChanged:
                self._lines.append(line.decode("utf-8", "surrogateescape"))
                self._linesChanged.notify_all()

    # -- the log ----------------------------------------------------------

    def PauseLog(self):
        """Stops reading the host's stderr: once the pipe is full, the host's
        writes to it would block."""
        self._logFlowing.clear()

    def ResumeLog(self):
        self._logFlowing.set()

    def Lines(self, since=0):
        with self._linesChanged:
            return list(self._lines[since:])

    def Mark(self):
        with self._linesChanged:
            return len(self._lines)

    def WaitFor(self, condition, since=0, timeout=LOG_TIMEOUT):
        """Waits until condition(lines since the mark) holds; returns those lines."""
        with self._linesChanged:
            ok = self._linesChanged.wait_for(lambda: condition(self._lines[since:]), timeout)
            lines = list(self._lines[since:])
        if not ok:
            raise HostError("log condition not met within %.0f s; lines:\n%s"
                            % (timeout, "\n".join(lines)))
        return lines

    def WaitForLine(self, line, since=0, timeout=LOG_TIMEOUT):
        return self.WaitFor(lambda lines: line in lines, since, timeout)

    def PluginLinesOf(self, send):
        """Runs send() (one request to /wado) and returns its result with the
        plugin's log lines of that request alone.

        Marker requests frame it: each names a unique, unknown study, whose
        UID line tells where the log has got to, since the reader of the
        host's stderr may lag behind the answers."""
        self._markers += 1
        before = "log-marker-%d-before" % self._markers
        after = "log-marker-%d-after" % self._markers
        self._SendMarker(before)
        result = send()
        self._SendMarker(after)

        beforeLine = PluginLine("WARNING", "  StudyInstanceUID: " + before)
        afterLine = PluginLine("WARNING", "  StudyInstanceUID: " + after)

        def Framed(lines):
            plugin = [line for line in lines if IsPluginLine(line)]
            return afterLine in plugin and plugin.index(afterLine) + 3 < len(plugin)

        plugin = [line for line in self.WaitFor(Framed) if IsPluginLine(line)]
        # A marker logs: Processing, three UID lines, then "Unable to find".
        first = plugin.index(beforeLine) + 4
        last = plugin.index(afterLine) - 1
        return result, plugin[first:last]

    def _SendMarker(self, studyUID):
        self.Get("/wado", [("requestType", "WADO"), ("studyUID", studyUID),
                           ("seriesUID", "-"), ("objectUID", "-")])

    # -- HTTP -------------------------------------------------------------

    def Get(self, path, query=None):
        """GET path; query is a list of (key, value) pairs or a ready, already
        escaped query string."""
        target = path
        if query is not None:
            if not isinstance(query, str):
                query = urllib.parse.urlencode(query, quote_via=urllib.parse.quote)
            target += "?" + query
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=HTTP_TIMEOUT)
        try:
            connection.request("GET", target)
            answer = connection.getresponse()
            body = answer.read()
            return Response(answer.status, answer.getheader("Content-Type"), body)
        finally:
            connection.close()

    def Request(self, method, target, headers=None):
        """One request with the given headers on its own connection; the
        answer with all its headers. target is sent as given."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=HTTP_TIMEOUT)
        try:
            connection.request(method, target, headers=headers or {})
            answer = connection.getresponse()
            body = answer.read()
            return FullResponse(answer.status, answer.headers, body)
        finally:
            connection.close()

    def GetJson(self, path):
        response = self.Get(path)
        if response.status != 200:
            raise HostError("GET %s answered %d" % (path, response.status))
        return json.loads(response.body.decode("utf-8"))

    def Wado(self, study, series, instance, contentType=None, requestType="WADO"):
        query = [("requestType", requestType), ("studyUID", study),
                 ("seriesUID", series), ("objectUID", instance)]
        if contentType is not None:
            query.append(("contentType", contentType))
        return self.Get("/wado", query)


def StopClassHost(host, temp):
    """Ends a host that a test class shares and removes its store folder;
    raises HostError when the host's exit code after SIGTERM is not 0: under
    a sanitizer a report at exit shows only in this code."""
    try:
        code = host.Stop()
    finally:
        host.Cleanup()
        temp.cleanup()
    if code != 0:
        raise HostError("the host exited with code %s after SIGTERM" % code)


# -- the host's REST store --------------------------------------------------

Indexed = collections.namedtuple("Indexed", "instanceId studyUID seriesUID sopUID")


def WadoTarget(sample, contentType="application/dicom"):
    query = [("requestType", "WADO"), ("studyUID", sample.studyUID),
             ("seriesUID", sample.seriesUID), ("objectUID", sample.sopUID)]
    if contentType is not None:
        query.append(("contentType", contentType))
    return "/wado?" + urllib.parse.urlencode(query, quote_via=urllib.parse.quote)


def ReadAnswers(connection, count, method="GET"):
    """Reads count HTTP answers in a row from a connected socket; returns
    FullResponse tuples. Stops early when the host closes the connection."""
    answers = []
    stream = connection.makefile("rb")
    try:
        for _ in range(count):
            answer = http.client.HTTPResponse(_SocketLike(stream), method=method)
            try:
                answer.begin()
            except (http.client.RemoteDisconnected, ConnectionResetError):
                break
            answers.append(FullResponse(answer.status, answer.headers, answer.read()))
    finally:
        stream.close()
    return answers


class _SocketLike:
    """What http.client.HTTPResponse needs of a socket: one shared buffered
    stream, which it must not close after each answer, so that answers read
    one after another lose no bytes."""

    def __init__(self, stream):
        self._stream = stream

    def makefile(self, mode):
        return _Unclosed(self._stream)


class _Unclosed:
    def __init__(self, stream):
        self._stream = stream

    def __getattr__(self, name):
        return getattr(self._stream, name)

    def close(self):
        pass


def WalkStore(host):
    """Every instance the host serves, found by walking its REST resources."""
    result = []
    for studyId in host.GetJson("/studies"):
        study = host.GetJson("/studies/" + studyId)
        studyUID = study["MainDicomTags"]["StudyInstanceUID"]
        for seriesId in study["Series"]:
            series = host.GetJson("/series/" + seriesId)
            seriesUID = series["MainDicomTags"]["SeriesInstanceUID"]
            for instanceId in series["Instances"]:
                instance = host.GetJson("/instances/" + instanceId)
                result.append(Indexed(instance["ID"], studyUID, seriesUID,
                                      instance["MainDicomTags"]["SOPInstanceUID"]))
    return result


# -- DICOM files ---------------------------------------------------------------

SampleFile = collections.namedtuple("SampleFile", "path studyUID seriesUID sopUID hasPixels")


def ReadSample(path):
    """The file's three UIDs as pydicom reads them, or None when pydicom does
    not take it for DICOM or one of the UIDs is missing."""
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            dataset = pydicom.dcmread(path, stop_before_pixels=True)
    except Exception:  # whatever pydicom cannot read is no sample
        return None
    uids = [str(dataset.get(key, "") or "")
            for key in ("StudyInstanceUID", "SeriesInstanceUID", "SOPInstanceUID")]
    if not all(uids):
        return None
    return SampleFile(path, uids[0], uids[1], uids[2], _HasPixels(path))


def _HasPixels(path):
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            dataset = pydicom.dcmread(path, defer_size=64)
    except Exception:  # a truncated file: pydicom read its header but not its end
        return False
    return "PixelData" in dataset


def ReadStore(directory):
    """{SOPInstanceUID: SampleFile} for the DICOM files of a folder."""
    samples = {}
    for name in sorted(os.listdir(directory)):
        sample = ReadSample(os.path.join(directory, name))
        if sample is not None:
            samples[sample.sopUID] = sample
    return samples


def SamplesByPath(directory):
    """The SampleFile of each DICOM file of a folder, in the order of their paths."""
    return sorted(ReadStore(directory).values(), key=lambda sample: sample.path)


def ReadBytes(path):
    with open(path, "rb") as stream:
        return stream.read()


def WriteGeneratedStore(directory):
    """Runs make-sample-store into directory; returns its standard output."""
    completed = subprocess.run([SampleStoreTool(), directory], stdin=subprocess.DEVNULL,
                               capture_output=True, timeout=START_TIMEOUT)
    if completed.returncode != 0:
        raise RuntimeError("make-sample-store failed (%d): %s"
                           % (completed.returncode, completed.stderr.decode("utf-8", "replace")))
    return completed.stdout.decode("utf-8")


def PydicomSamples():
    """pydicom's own sample files that it reads as DICOM with the three UIDs,
    in a fixed order."""
    root = os.path.join(os.path.dirname(pydicom.__file__), "data", "test_files")
    samples = []
    for folder, subfolders, names in os.walk(root):
        subfolders.sort()
        for name in sorted(names):
            sample = ReadSample(os.path.join(folder, name))
            if sample is not None:
                samples.append((os.path.relpath(sample.path, root), sample))
    return samples


def PydicomSampleGroups():
    """pydicom's samples split into groups without a repeated SOPInstanceUID
    (several samples are encodings of one object), so that in a store made of
    one group each file is the only one of its object."""
    groups = []
    seen = collections.Counter()
    for relative, sample in PydicomSamples():
        index = seen[sample.sopUID]
        seen[sample.sopUID] += 1
        if index == len(groups):
            groups.append([])
        groups[index].append((relative, sample))
    return groups


def StoreName(relative):
    """A flat file name for a sample's relative path."""
    name = relative.replace(os.sep, "__")
    return name if name.endswith(".dcm") else name + ".dcm"


def CopySamples(directory, samples):
    """Copies (relative, sample) pairs into directory; returns
    {SOPInstanceUID: SampleFile} pointing at the copies."""
    copies = {}
    for relative, sample in samples:
        target = os.path.join(directory, StoreName(relative))
        shutil.copyfile(sample.path, target)
        copies[sample.sopUID] = sample._replace(path=target)
    return copies


def NamedInHostWarning(lines, fileName):
    return any(line.startswith("WARNING [host] ") and fileName in line for line in lines)
