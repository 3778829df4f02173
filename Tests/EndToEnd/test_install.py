"""cmake --install: the host lands in bin/, the plugin in lib/kelvane/plugins/,
and the installed pair serves a store."""

import os
import subprocess
import tempfile
import unittest

import hosttools


class Install(unittest.TestCase):
    def test_installed_host_serves_with_installed_plugin(self):
        cmake = os.environ.get("KELVANE_CMAKE", "")
        buildTree = os.environ.get("KELVANE_BUILD_TREE", "")
        self.assertTrue(cmake and os.path.isdir(buildTree), "run these tests through ctest")
        with tempfile.TemporaryDirectory(prefix="kelvane-e2e-install-") as temp:
            prefix = os.path.join(temp, "prefix")
            completed = subprocess.run([cmake, "--install", buildTree, "--prefix", prefix],
                                       stdin=subprocess.DEVNULL, capture_output=True,
                                       timeout=hosttools.START_TIMEOUT)
            self.assertEqual(completed.returncode, 0, completed.stderr.decode("utf-8", "replace"))

            installed = sorted(os.path.relpath(os.path.join(folder, name), prefix)
                               for folder, _, names in os.walk(prefix) for name in names)
            host = os.path.join(prefix, "bin", "kelvane-host")
            plugin = os.path.join(prefix, "lib", "kelvane", "plugins", "libKelvaneWado.so")
            self.assertIn(os.path.relpath(host, prefix), installed)
            self.assertIn(os.path.relpath(plugin, prefix), installed)
            # Nothing lands where the linker or another program would pick it up by chance.
            for path in installed:
                with self.subTest(path=path):
                    self.assertTrue(path.startswith(("bin" + os.sep, "lib" + os.sep + "kelvane")),
                                    path)

            store = os.path.join(temp, "store")
            hosttools.WriteGeneratedStore(store)
            sample = hosttools.SamplesByPath(store)[0]
            previous = os.environ.get("KELVANE_HOST")
            os.environ["KELVANE_HOST"] = host
            try:
                with hosttools.Host(store, plugins=[plugin]) as running:
                    answer = running.Wado(sample.studyUID, sample.seriesUID, sample.sopUID,
                                          "application/dicom")
                    self.assertEqual(answer.status, 200)
                    self.assertEqual(answer.body, hosttools.ReadBytes(sample.path))
            finally:
                if previous is None:
                    del os.environ["KELVANE_HOST"]
                else:
                    os.environ["KELVANE_HOST"] = previous


if __name__ == "__main__":
    unittest.main()
