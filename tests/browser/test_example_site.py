"""The example site in a real browser: headless Chromium loads the home page
from porch, and the test checks what a visitor would see: the style sheet
applied, the logo decoded, no console errors, and the video clip playing and
seeking, which the browser does with range requests."""

import base64
import json
import os
import re
import struct
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))

import chromium  # noqa: E402
from harness import EXAMPLE, Server, make_site  # noqa: E402

HOME = "http://127.0.0.1:5000/"
CLIP = "/images/porch.webm"
SEEK_TO = 4.0  # seconds, a key frame of the clip
THROUGHPUT = 48000  # bytes a second the browser reads: about 1.5 times the clip's rate

# Styles of elements of the home page, as site.css sets them: (selector,
# property, the custom property of site.css whose colour it must have).
STYLES = [
    ("body", "background-color", "--paper"),
    ("body", "color", "--ink"),
    ("main h2", "color", "--brick"),
    ("header", "border-bottom-color", "--brick"),
]

# Plays the clip until it has advanced, seeks, and plays on from there; gives
# what the media element reports. Any stall rejects after 20 s.
PLAY_AND_SEEK = """
(async () => {
  const v = document.querySelector("main video");
  const until = (event, done) => new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("video stalled waiting for " + event +
        " at " + v.currentTime + " s, readyState " + v.readyState +
        (v.error ? ", error " + v.error.message : ""))), 20000);
    const check = () => { if (done()) { clearTimeout(timer); v.removeEventListener(event, check); resolve(); } };
    v.addEventListener(event, check);
    check();
  });
  v.muted = true;
  await v.play();
  await until("timeupdate", () => v.currentTime > 0.5);
  const played = v.currentTime;
  let seeked = false;
  v.addEventListener("seeked", () => { seeked = true; }, {once: true});
  v.currentTime = %(seek)s;
  await until("seeked", () => seeked);
  const landed = v.currentTime;
  await until("timeupdate", () => v.currentTime > landed + 0.3);
  v.pause();
  return {played, landed, after: v.currentTime, duration: v.duration,
          width: v.videoWidth, height: v.videoHeight, error: v.error && v.error.message};
})()
""" % {"seek": SEEK_TO}


def CssColour(name):
    """The rgb() text a browser computes for the hex colour of the custom
    property `name` in the example's site.css."""
    with open(os.path.join(EXAMPLE, "css", "site.css")) as f:
        hex = re.search(re.escape(name) + r":\s*#([0-9a-fA-F]{6});", f.read()).group(1)
    return "rgb(%d, %d, %d)" % tuple(int(hex[i:i + 2], 16) for i in (0, 2, 4))


def PngSize(path):
    with open(path, "rb") as f:
        head = f.read(24)
    return struct.unpack(">II", head[16:24])  # width and height of the IHDR chunk


class ExampleSiteInChromium(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        try:
            cls.browser = chromium.Browser()
        except chromium.CannotStart as e:
            raise unittest.SkipTest("Chromium cannot start: %s" % e)
        cls.addClassCleanup(cls.browser.Close)
        cls.server = Server(make_site())
        cls.addClassCleanup(cls.server.stop)
        cls.server.wait_listening()
        cls.page = chromium.Page(cls.browser)
        # Every request goes to porch, and is read at a pace not far above the
        # clip's bit rate, so the clip is still loading while it plays.
        cls.page.Call("Network.enable")
        cls.page.Call("Network.setCacheDisabled", {"cacheDisabled": True})
        cls.page.Call("Network.emulateNetworkConditions", {"offline": False, "latency": 0,
                                                           "downloadThroughput": THROUGHPUT,
                                                           "uploadThroughput": -1})
        cls.page.Navigate(HOME)

    def LogUntil(self, enough, timeout=5.0):
        """porch's request log, once `enough` holds for it or `timeout` has
        passed: a line is written when its answer has been sent, which may be
        a moment after the browser has it."""
        deadline = time.monotonic() + timeout
        while True:
            lines = [json.loads(l) for l in self.server.log_lines(0)]
            if enough(lines) or time.monotonic() > deadline:
                return lines
            time.sleep(0.05)

    def test_1_page_styled_with_logo(self):
        got = self.page.Evaluate("""(() => {
          const styles = %s.map(([sel, prop]) =>
              getComputedStyle(document.querySelector(sel)).getPropertyValue(prop));
          const logo = document.querySelector("header img");
          return {styles, width: logo.naturalWidth, height: logo.naturalHeight};
        })()""" % json.dumps([[sel, prop] for sel, prop, _ in STYLES]))
        for (sel, prop, var), value in zip(STYLES, got["styles"]):
            self.assertEqual(value, CssColour(var), "%s of %s" % (prop, sel))
        self.assertEqual((got["width"], got["height"]),
                         PngSize(os.path.join(EXAMPLE, "images", "logo.png")))
        want = {("/", 200), ("/css/site.css", 200), ("/images/logo.png", 200)}
        served = {(l["uri"], l["status"]) for l in self.LogUntil(lambda ls: want <= {(l["uri"], l["status"]) for l in ls})}
        self.assertLessEqual(want, served)
        print("%s of body: %s; logo %dx%d" % (STYLES[0][1], got["styles"][0], got["width"], got["height"]))

    def ClipExchanges(self):
        """For each request for the clip that the browser has had answered:
        the first byte asked for, the status, the Content-Range received and,
        when the answer was read to its end, its body."""
        seen = {}  # request id: [start, status, Content-Range, body], in the order asked
        for e in self.browser.Events(self.page.session):
            p = e["params"]
            if e["method"] == "Network.requestWillBeSent" and p["request"]["url"].endswith(CLIP):
                m = re.fullmatch(r"bytes=(\d+)-", p["request"]["headers"].get("Range", ""))
                self.assertTrue(m, "the browser asked for %s" % p["request"]["headers"])
                seen[p["requestId"]] = [int(m.group(1)), None, None, None]
            elif e["method"] == "Network.responseReceived" and p["requestId"] in seen:
                h = {k.lower(): v for k, v in p["response"]["headers"].items()}
                seen[p["requestId"]][1:3] = p["response"]["status"], h.get("content-range")
            elif e["method"] == "Network.loadingFinished" and p["requestId"] in seen:
                b = self.page.Call("Network.getResponseBody", {"requestId": p["requestId"]})
                body = base64.b64decode(b["body"]) if b["base64Encoded"] else b["body"].encode("latin-1")
                seen[p["requestId"]][3] = body
        return [tuple(s) for s in seen.values() if s[1] is not None]

    def test_2_clip_plays_and_seeks(self):
        got = self.page.Evaluate(PLAY_AND_SEEK, timeout=90)
        self.assertIsNone(got["error"])
        self.assertEqual((got["width"], got["height"]), (320, 180))
        self.assertAlmostEqual(got["duration"], 6.0, delta=0.1)
        self.assertGreater(got["played"], 0.5)
        self.assertAlmostEqual(got["landed"], SEEK_TO, delta=0.05)
        self.assertGreater(got["after"], got["landed"])

        # Each range the browser asked for came back as that range; those read
        # to the end hold the clip's bytes from there on.
        with open(os.path.join(EXAMPLE, "images", "porch.webm"), "rb") as f:
            clip = f.read()
        size = len(clip)
        exchanges = self.ClipExchanges()
        for start, status, received, body in exchanges:
            self.assertEqual((status, received), (206, "bytes %d-%d/%d" % (start, size - 1, size)))
            if body is not None:
                self.assertTrue(body == clip[start:], "wrong bytes from %d on" % start)
        # The seek index at the clip's end is read with a range of its own,
        # before the rest, and that answer is read whole.
        self.assertTrue(any(0 < start < size and body is not None for start, _, _, body in exchanges),
                        [e[:3] for e in exchanges])

        # porch logged one 206 answer for each of them, and nothing else.
        lines = self.LogUntil(lambda ls: sum(l["uri"] == CLIP for l in ls) >= len(exchanges))
        logged = [(l["status"], l["bytes_out"]) for l in lines if l["uri"] == CLIP]
        self.assertEqual([status for status, _ in logged], [206] * len(exchanges))
        print("clip: played to %.3f s, seek landed at %.3f s, went on to %.3f s; ranges from %s answered 206"
              " (bodies compared: %s); logged (status, bytes_out) %s; file %d bytes" %
              (got["played"], got["landed"], got["after"], [e[0] for e in exchanges],
               [e[0] for e in exchanges if e[3] is not None], logged, size))

    def test_3_no_console_errors(self):
        errors = self.page.Errors()
        self.assertEqual(errors, [])
        print("console errors: %d" % len(errors))


if __name__ == "__main__":
    unittest.main()
