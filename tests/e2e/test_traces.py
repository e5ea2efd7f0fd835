"""The trace after the template-set failure names the program's functions,
innermost first, under the unchanged first line."""

import os
import shutil
import unittest

from harness import Server, make_site


class StartUpTrace(unittest.TestCase):
    def test_trace_names_the_functions_that_led_to_the_failure(self):
        site = make_site(base=None)
        shutil.rmtree(os.path.join(site, "views"), ignore_errors=True)
        srv = Server(site)
        try:
            self.assertEqual(srv.wait_exit(), 2)
            lines = srv.stderr().decode().split("\n")
        finally:
            srv.stop()
        self.assertEqual(lines[0], "panic: template: pattern matches no files: `views/*.html`")
        self.assertEqual(lines[1], "")
        frames = [l for l in lines if l.startswith("  #")]
        self.assertTrue(frames[0].startswith("  #0 porch::NewTemplates()"), lines)
        self.assertTrue(frames[1].startswith("  #1 main"), lines)
        for frame in frames[:2]:
            # A file and line where the build has debug information, else
            # the offset in the program.
            self.assertRegex(frame, r" \(/.*\.cpp:\d+\)$|\+0x[0-9a-f]+ \(porch\)$")


if __name__ == "__main__":
    unittest.main()
