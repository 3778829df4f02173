"""Store files that change after the host has indexed them.

Every read of a file (/wado as DICOM and as JPEG, /instances/ID/file and
/instances/ID/preview) checks it against what was indexed: a file that became
something else is refused with one warning in the log, a file rewritten with
the same object is served as it is now.

Unreadable files: root reads a mode-000 file regardless, so when the suite
runs as root the host runs without the capabilities that let root ignore file
modes (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH), through setpriv. The host then
meets chmod 000 as any user would; a run that cannot drop them skips that row.
"""

import collections
import itertools
import mmap
import os
import shutil
import subprocess
import tempfile
import threading
import time
import unittest
import warnings

import pydicom

import hosttools
import nestfixtures

PYDICOM_FILES = os.path.join(os.path.dirname(pydicom.__file__), "data", "test_files")
DROPPED_CAPABILITIES = "-dac_override,-dac_read_search"
# Capability bits of CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH in /proc/PID/status.
DAC_CAPABILITY_MASK = (1 << 1) | (1 << 2)
MARKERS = itertools.count(1)

WARNING = "WARNING [host] Refusing the store file %s of instance %s, changed since indexing: %s"
NEW_VERSION = ("INFO [host] The store file %s of instance %s was rewritten with the same "
               "object; serving its current content")


def Dataset(path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return pydicom.dcmread(path)


def WithOtherPixels(source, target, **tags):
    """Writes source's object to target with every pixel byte inverted (and
    the given tags set): the same three UIDs, another image."""
    dataset = Dataset(source)
    dataset.PixelData = bytes(255 - b for b in dataset.PixelData)
    for keyword, value in tags.items():
        setattr(dataset, keyword, value)
    dataset.save_as(target, write_like_original=True)


def CanDropCapabilities():
    setpriv = shutil.which("setpriv")
    if setpriv is None:
        return None
    probe = subprocess.run([setpriv, "--bounding-set=" + DROPPED_CAPABILITIES, "--", "true"],
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
    return setpriv if probe.returncode == 0 else None


def WriteHostWrapper(directory, setpriv):
    """A stand-in for the host binary that starts it without the capabilities
    that let root read a mode-000 file."""
    wrapper = os.path.join(directory, "kelvane-host-without-dac")
    with open(wrapper, "w") as stream:
        stream.write("#!/bin/sh\nexec %s --bounding-set=%s -- %s \"$@\"\n"
                     % (setpriv, DROPPED_CAPABILITIES, hosttools.HostBinary()))
    os.chmod(wrapper, 0o700)
    return wrapper


def EffectiveCapabilities(pid):
    with open("/proc/%d/status" % pid) as stream:
        for line in stream:
            if line.startswith("CapEff:"):
                return int(line.split()[1], 16)
    return 0


class Files:
    """The store's files by role, each an original copy kept aside too."""

    def __init__(self, store, spare):
        self.store = store
        self.spare = spare
        self.names = {}

    def Add(self, role, source):
        name = role + ".dcm"
        shutil.copyfile(source, os.path.join(self.store, name))
        shutil.copyfile(source, os.path.join(self.spare, name))
        self.names[role] = name

    def Path(self, role):
        return os.path.join(self.store, self.names[role])

    def Original(self, role):
        return os.path.join(self.spare, self.names[role])


def StartHost(store):
    """The host over store; as root, without DAC capabilities when possible.
    Returns (host, whether a mode-000 file is unreadable to it)."""
    if os.geteuid() != 0:
        return hosttools.Host(store).Start(), True
    setpriv = CanDropCapabilities()
    if setpriv is None:
        return hosttools.Host(store).Start(), False
    wrapperDir = tempfile.mkdtemp(prefix="kelvane-e2e-wrapper-")
    previous = os.environ.get("KELVANE_HOST")
    os.environ["KELVANE_HOST"] = WriteHostWrapper(wrapperDir, setpriv)
    try:
        host = hosttools.Host(store).Start()
    finally:
        os.environ["KELVANE_HOST"] = previous
        shutil.rmtree(wrapperDir, ignore_errors=True)
    blind = EffectiveCapabilities(host.process.pid) & DAC_CAPABILITY_MASK == 0
    return host, blind


def HostLinesOf(host, send):
    """Runs send() and returns its result with the host's own log lines of
    that request: a marker request after it tells where the log has got to."""
    mark = host.Mark()
    result = send()
    marker = "changed-files-marker-%d" % next(MARKERS)
    host.Wado(marker, "-", "-")
    markerLine = hosttools.PluginLine("WARNING", "  StudyInstanceUID: " + marker)
    lines = host.WaitForLine(markerLine, since=mark)
    lines = lines[:lines.index(markerLine)]
    return result, [line for line in lines if line.startswith(("WARNING [host]", "INFO [host]",
                                                                "ERROR [host]"))]


def Reads(host, entry):
    """The four reads of one object's file: (name, send)."""
    return [
        ("wado dicom", lambda: host.Wado(entry.studyUID, entry.seriesUID, entry.sopUID,
                                          "application/dicom")),
        ("wado jpeg", lambda: host.Wado(entry.studyUID, entry.seriesUID, entry.sopUID)),
        ("file", lambda: host.Get("/instances/%s/file" % entry.instanceId)),
        ("preview", lambda: host.Get("/instances/%s/preview" % entry.instanceId)),
    ]


# What is done to a file, and what the host then says of it.
Change = collections.namedtuple("Change", "role act describe")


def Empty(path):
    open(path, "wb").close()


def CutToHalf(path):
    os.truncate(path, os.path.getsize(path) // 2)


def Delete(path):
    os.remove(path)


def MakeUnreadable(path):
    os.chmod(path, 0)


def ReplaceByDirectory(path):
    os.remove(path)
    os.mkdir(path)


def SameSizeSop(uid):
    """Another SOPInstanceUID of the same length."""
    return uid[:-1] + ("2" if uid[-1] == "1" else "1")


def OverwriteInPlaceKeepingTimes(path):
    """Writes another object of the same size into the file's own bytes and
    sets its modification time back (dd conv=notrunc; touch -r): only the
    change time, which no writer can set, and the bytes tell."""
    dataset = Dataset(path)
    other = SameSizeSop(str(dataset.SOPInstanceUID))
    dataset.SOPInstanceUID = other
    dataset.file_meta.MediaStorageSOPInstanceUID = other
    version = path + ".other"
    dataset.save_as(version, write_like_original=True)
    before = os.stat(path)
    assert os.path.getsize(version) == before.st_size
    with open(version, "rb") as source, open(path, "r+b") as target:
        target.write(source.read())
    os.remove(version)
    os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns))
    assert os.stat(path).st_mtime_ns == before.st_mtime_ns


def WriteText(path):
    with open(path, "wb") as stream:
        stream.write(b"This file no longer holds a DICOM object.\n" * 64)


class ChangedFiles(unittest.TestCase):
    """One host over a store of generated and pydicom files; each row of the
    table changes its own file."""

    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory(prefix="kelvane-e2e-changed-")
        generated = os.path.join(cls.temp.name, "generated")
        os.mkdir(generated)
        hosttools.WriteGeneratedStore(generated)
        cls.store = os.path.join(cls.temp.name, "store")
        spare = os.path.join(cls.temp.name, "spare")
        os.mkdir(cls.store)
        os.mkdir(spare)
        files = cls.files = Files(cls.store, spare)

        def Generated(name):
            return os.path.join(generated, name)

        files.Add("emptied", os.path.join(PYDICOM_FILES, "CT_small.dcm"))
        files.Add("truncated", Generated("study1-series1-1.dcm"))
        files.Add("overwritten", os.path.join(PYDICOM_FILES, "MR_small.dcm"))
        files.Add("other", Generated("study1-series1-2.dcm"))
        files.Add("deleted", Generated("study2-series1-1.dcm"))
        files.Add("unreadable", Generated("study2-series2-1.dcm"))
        files.Add("directory", Generated("study1-series2-1.dcm"))
        files.Add("text", Generated("study2-series1-2.dcm"))
        files.Add("repixelled", Generated("study1-series1-3.dcm"))
        files.Add("renamed", os.path.join(PYDICOM_FILES, "SC_rgb_small_odd.dcm"))
        files.Add("same size", os.path.join(PYDICOM_FILES, "liver_1frame.dcm"))
        files.Add("held open", Generated("study1-series2-2.dcm"))
        files.Add("mapped", Generated("study2-series2-2.dcm"))
        files.Add("redated", os.path.join(PYDICOM_FILES, "rtdose_1frame.dcm"))
        files.Add("nested", os.path.join(PYDICOM_FILES, "JPEG2000.dcm"))

        cls.host, cls.modeCounts = StartHost(cls.store)
        cls.indexed = {entry.sopUID: entry for entry in hosttools.WalkStore(cls.host)}

    @classmethod
    def tearDownClass(cls):
        cls.host.Cleanup()
        cls.temp.cleanup()

    def Object(self, role):
        sample = hosttools.ReadSample(self.files.Original(role))
        self.assertIsNotNone(sample, role)
        entry = self.indexed.get(sample.sopUID)
        self.assertIsNotNone(entry, "%s is not indexed" % role)
        return entry

    def test_served_before_any_change(self):
        entry = self.Object("other")
        for name, send in Reads(self.host, entry):
            with self.subTest(read=name):
                answer, lines = HostLinesOf(self.host, send)
                self.assertEqual(answer.status, 200)
                self.assertEqual(lines, [])

    def test_a_file_that_became_something_else_is_refused_with_one_warning(self):
        otherSop = self.Object("other").sopUID
        originals = self.files.Original
        table = [
            Change("emptied", Empty, lambda path: "emptied"),
            Change("truncated", CutToHalf,
                   lambda path: "truncated to %d bytes from %d bytes"
                   % (os.path.getsize(path), os.path.getsize(originals("truncated")))),
            Change("overwritten",
                   lambda path: shutil.copyfile(originals("other"), path),
                   lambda path: "now holds SOP instance " + otherSop),
            Change("deleted", Delete, lambda path: "deleted"),
            Change("unreadable", MakeUnreadable,
                   lambda path: "unreadable (Permission denied)"),
            Change("directory", ReplaceByDirectory,
                   lambda path: "no longer a regular file"),
            Change("text", WriteText, lambda path: "no longer DICOM"),
            Change("same size", OverwriteInPlaceKeepingTimes,
                   lambda path: "now holds SOP instance " + SameSizeSop(
                       self.Object("same size").sopUID)),
            Change("nested", lambda path: nestfixtures.WriteDeeplyNested(originals("nested"), path),
                   lambda path: "no longer a usable DICOM file: " + nestfixtures.REFUSAL),
        ]
        for change in table:
            with self.subTest(change=change.role):
                if change.role == "unreadable" and not self.modeCounts:
                    self.skipTest("running as root without a way to drop CAP_DAC_OVERRIDE: "
                                  "a mode-000 file stays readable to the host")
                entry = self.Object(change.role)
                path = self.files.Path(change.role)
                change.act(path)
                expected = WARNING % (path, entry.instanceId, change.describe(path))
                for name, send in Reads(self.host, entry):
                    with self.subTest(read=name):
                        answer, lines = HostLinesOf(self.host, send)
                        if name.startswith("wado"):
                            self.assertEqual(answer.status, 400)
                            self.assertEqual(answer.body.decode("utf-8").splitlines(),
                                             [hosttools.REFUSAL_BODY])
                        else:
                            self.assertEqual(answer.status, 404)
                            self.assertNotIn(b"DICM", answer.body)
                            self.assertIn(change.describe(path).encode("utf-8"), answer.body)
                        self.assertEqual(lines, [expected])

        # The object whose file was copied over another is still served, as itself.
        other = self.Object("other")
        answer = self.host.Get("/instances/%s/file" % other.instanceId)
        self.assertEqual(answer.status, 200)
        self.assertTrue(answer.body == hosttools.ReadBytes(originals("other")))

    def test_a_file_open_or_mapped_for_writing_is_refused_until_the_writer_lets_go(self):
        # A writer that rewrites the file in place may be copying its bytes
        # at any moment: no read of it can be whole, on any route.
        for role in ("held open", "mapped"):
            with self.subTest(writer=role):
                entry = self.Object(role)
                path = self.files.Path(role)
                writer = os.open(path, os.O_RDWR)
                mapping = None
                if role == "mapped":
                    mapping = mmap.mmap(writer, 0, mmap.MAP_SHARED, mmap.PROT_READ | mmap.PROT_WRITE)
                    os.close(writer)  # the mapping alone keeps it open for writing
                    writer = None
                try:
                    for name, send in Reads(self.host, entry):
                        with self.subTest(read=name):
                            answer, lines = HostLinesOf(self.host, send)
                            self.assertEqual(answer.status, 400 if name.startswith("wado") else 404)
                            self.assertEqual(lines, [WARNING % (path, entry.instanceId,
                                                                "open for writing by another process")])
                finally:
                    if mapping is not None:
                        mapping.close()
                    if writer is not None:
                        os.close(writer)
                for name, send in Reads(self.host, entry):
                    with self.subTest(read=name, writer="gone"):
                        self.assertEqual(send().status, 200)

    def test_a_file_rewritten_with_the_same_object_is_served_as_it_is_now(self):
        work = os.path.join(self.temp.name, "rewritten")
        os.makedirs(work, exist_ok=True)
        inPlace = os.path.join(work, "repixelled.dcm")
        renamed = os.path.join(work, "renamed.dcm")
        WithOtherPixels(self.files.Original("repixelled"), inPlace)
        # The only file of its study and series: their documents show its tags.
        WithOtherPixels(self.files.Original("renamed"), renamed, InstanceNumber=77,
                        SeriesDescription="Rewritten series", StudyDescription="Rewritten study")

        # What a host that indexed the new versions answers for them.
        with hosttools.Host(work) as reference:
            expected = {}
            for entry in hosttools.WalkStore(reference):
                expected[entry.sopUID] = [send().body for _, send in
                                          Reads(reference, entry)]

        for role, version, replace in [
                ("repixelled", inPlace, lambda path, new: shutil.copyfile(new, path)),
                ("renamed", renamed, lambda path, new: os.replace(
                    shutil.copyfile(new, path + ".new"), path))]:
            with self.subTest(change=role):
                entry = self.Object(role)
                path = self.files.Path(role)
                before = [send().body for _, send in Reads(self.host, entry)]
                replace(path, version)
                onDisk = hosttools.ReadBytes(version)
                self.assertFalse(onDisk == hosttools.ReadBytes(self.files.Original(role)))

                logged = []
                for (name, send), fresh, old in zip(Reads(self.host, entry), expected[entry.sopUID],
                                                    before):
                    with self.subTest(read=name):
                        answer, lines = HostLinesOf(self.host, send)
                        self.assertEqual(answer.status, 200)
                        self.assertTrue(answer.body == fresh, "not the current version")
                        self.assertFalse(answer.body == old, "still the indexed version")
                        self.assertEqual([line for line in lines if line.startswith("WARNING")],
                                         [])
                        logged += lines
                        if name.endswith("dicom") or name == "file":
                            self.assertTrue(answer.body == onDisk)
                # The record was updated once, not rechecked at every read.
                self.assertEqual(logged, [NEW_VERSION % (path, entry.instanceId)])

                now = Dataset(version)
                instance = self.host.GetJson("/instances/" + entry.instanceId)
                self.assertEqual(instance["MainDicomTags"].get("InstanceNumber"),
                                 str(now.get("InstanceNumber", "")))
                series = self.host.GetJson("/series/" + instance["ParentSeries"])
                study = self.host.GetJson("/studies/" + series["ParentStudy"])
                shown = (series["MainDicomTags"].get("SeriesDescription", ""),
                         study["MainDicomTags"].get("StudyDescription", ""))
                self.assertEqual(shown, (now.get("SeriesDescription", ""),
                                         now.get("StudyDescription", "")))

    def test_a_range_of_a_rewritten_file_is_never_given_for_its_old_date(self):
        # Rewritten with the same object and its modification time set back
        # (as a copy that keeps times does, or two writes in one second): the
        # date a client holds still matches, the bytes do not.
        entry = self.Object("redated")
        path = self.files.Path("redated")
        target = "/instances/%s/file" % entry.instanceId
        old = self.host.Request("GET", target)
        self.assertEqual(old.status, 200)
        modified = old.headers.get("Last-Modified")
        before = os.stat(path)
        WithOtherPixels(self.files.Original("redated"), path + ".new")
        shutil.copyfile(path + ".new", path)
        os.remove(path + ".new")
        os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns))
        now = hosttools.ReadBytes(path)
        self.assertFalse(now == old.body)

        ranged = {"Range": "bytes=0-%d" % (len(now) // 2)}
        current = self.host.Request("GET", target)
        self.assertEqual((current.status, current.headers.get("Last-Modified")), (200, modified))
        self.assertNotEqual(current.headers.get("ETag"), old.headers.get("ETag"))
        for validator in (modified, old.headers.get("ETag")):
            with self.subTest(validator=validator):
                answer = self.host.Request("GET", target, dict(ranged, **{"If-Range": validator}))
                self.assertEqual(answer.status, 200)
                self.assertIsNone(answer.headers.get("Content-Range"))
                self.assertTrue(answer.body == now, "not the whole current version")
        # The tag of the version now on disk still gives its part.
        answer = self.host.Request("GET", target,
                                   dict(ranged, **{"If-Range": current.headers.get("ETag")}))
        self.assertEqual(answer.status, 206)
        self.assertTrue(answer.body == now[:len(now) // 2 + 1])


class ConcurrentChanges(unittest.TestCase):
    """Readers on several threads while one file is swapped (renamed over, or
    rewritten in place) between two versions of its object and another
    object's file: every answer is one of the two versions or a refusal,
    never the other object, never empty, never a mix."""

    FLIPS = 120
    READERS = 8

    def test_readers_never_get_another_object(self):
        with tempfile.TemporaryDirectory(prefix="kelvane-e2e-flip-") as temp:
            store = os.path.join(temp, "store")
            os.mkdir(store)
            target = os.path.join(store, "target.dcm")
            shutil.copyfile(os.path.join(PYDICOM_FILES, "CT_small.dcm"), target)
            shutil.copyfile(os.path.join(PYDICOM_FILES, "MR_small.dcm"),
                            os.path.join(store, "other.dcm"))
            versionA = os.path.join(temp, "a.dcm")
            versionB = os.path.join(temp, "b.dcm")
            shutil.copyfile(target, versionA)
            WithOtherPixels(target, versionB, InstanceNumber=2)
            otherFile = os.path.join(store, "other.dcm")
            allowed = {hosttools.ReadBytes(versionA), hosttools.ReadBytes(versionB)}
            stranger = hosttools.ReadBytes(otherFile)

            with hosttools.Host(store, extraArguments=["--threads", "8"]) as host:
                sample = hosttools.ReadSample(target)
                entry = {e.sopUID: e for e in hosttools.WalkStore(host)}[sample.sopUID]
                done = threading.Event()
                statuses = collections.Counter()
                wrong = []
                lock = threading.Lock()

                def Read(index):
                    while not done.is_set():
                        if index % 2 == 0:
                            answer = host.Get("/instances/%s/file" % entry.instanceId)
                            good = answer.status == 404 or (answer.status == 200
                                                            and answer.body in allowed)
                        else:
                            answer = host.Wado(sample.studyUID, sample.seriesUID,
                                               sample.sopUID, "application/dicom")
                            good = answer.status == 400 or (answer.status == 200
                                                            and answer.body in allowed)
                        with lock:
                            statuses[answer.status] += 1
                            if not good or answer.body == stranger:
                                wrong.append((answer.status, len(answer.body)))

                readers = [threading.Thread(target=Read, args=(i,), daemon=True)
                           for i in range(self.READERS)]
                for reader in readers:
                    reader.start()
                try:
                    for flip in range(self.FLIPS):
                        source = [versionA, versionB, otherFile][flip % 3]
                        if flip % 2 == 0:
                            shutil.copyfile(source, target + ".new")
                            os.replace(target + ".new", target)
                        else:  # in place: readers may meet it half written
                            shutil.copyfile(source, target)
                        time.sleep(0.005)  # lets the readers meet every version
                finally:
                    shutil.copyfile(versionA, target + ".new")
                    os.replace(target + ".new", target)
                    done.set()
                    for reader in readers:
                        reader.join(timeout=hosttools.HTTP_TIMEOUT)

                self.assertEqual(wrong, [])
                self.assertGreater(statuses[200], 0, statuses)
                # Back to a version of its own object, the file is served again.
                answer = host.Get("/instances/%s/file" % entry.instanceId)
                self.assertEqual(answer.status, 200)
                self.assertTrue(answer.body == hosttools.ReadBytes(versionA))


if __name__ == "__main__":
    unittest.main()
