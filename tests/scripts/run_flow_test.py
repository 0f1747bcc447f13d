"""The flow script: the flows format, the step runner against a recording page, exit codes."""

import io
import os
import sys
import tempfile
import textwrap
import unittest

import shipped  # noqa: F401  (the scripts on the import path)
import run_flow  # noqa: E402

FLOWS = textwrap.dedent("""\
    flows:
      login:
        - open: /login
        - fill: {selector: "#email", value: "ann@example.com"}
        - fill: {selector: "#password", value: "s3cret"}
        - press: Enter
        - wait_for_text: {text: Welcome, timeout: 5}
        - click: "text=Settings"
        - expect_text: {text: Settings, selector: h1}
        - wait: 0.5
      outside:
        - open: https://other.example/start
        - press: {key: Tab, selector: "#q"}
    """)


class RecordingPage:
    """Stands in for the browser: records each call; `fail_on` names a call that raises,
    `texts` is what text_of returns per selector."""

    def __init__(self, fail_on=None, texts=None):
        self.calls = []
        self.fail_on = fail_on
        self.texts = texts or {}

    def _call(self, *call):
        self.calls.append(call)
        if self.fail_on == call[0]:
            raise RuntimeError(f"Timeout 5000ms exceeded\n  waiting for {call[1]}")

    def goto(self, url, timeout):
        self._call("goto", url, timeout)

    def click(self, selector, timeout):
        self._call("click", selector, timeout)

    def fill(self, selector, value, timeout):
        self._call("fill", selector, value, timeout)

    def press(self, key, selector, timeout):
        self._call("press", key, selector, timeout)

    def wait_for_text(self, text, timeout):
        self._call("wait_for_text", text, timeout)

    def text_of(self, selector):
        self._call("text_of", selector)
        return self.texts.get(selector, "")


class FakeClock:
    def __init__(self):
        self.now = 100.0

    def __call__(self):
        self.now += 0.25
        return self.now


class FlowParsingTest(unittest.TestCase):
    def test_every_action_and_its_short_form(self):
        flows = run_flow.parse_flows(FLOWS)
        self.assertEqual(sorted(flows), ["login", "outside"])
        steps = flows["login"]
        self.assertEqual([s.action for s in steps],
                         ["open", "fill", "fill", "press", "wait_for_text", "click", "expect_text", "wait"])
        self.assertEqual(steps[0].args, {"path": "/login"})
        self.assertEqual(steps[3].args, {"key": "Enter"})
        self.assertEqual(steps[4].timeout(), 5.0)
        self.assertEqual(steps[5].timeout(), run_flow.DEFAULT_TIMEOUT)
        self.assertEqual(flows["outside"][1].args, {"key": "Tab", "selector": "#q"})

    def test_bad_files_name_the_step_and_the_fault(self):
        cases = [
            ("not: [valid", "not valid YAML"),
            ("steps: []", 'expected a mapping "flows"'),
            ("flows: {a: []}", "flow 'a' must be a non-empty list"),
            ("flows: {a: [{clik: x}]}", "step 1 of flow 'a': unknown action 'clik'"),
            ("flows: {a: [{open: /}, {click: x, fill: y}]}", "step 2 of flow 'a': a step is a mapping with exactly one"),
            ("flows: {a: [{fill: '#x'}]}", "fill takes a mapping with selector, value"),
            ("flows: {a: [{fill: {selector: '#x'}}]}", "fill needs 'value'"),
            ("flows: {a: [{click: {selector: x, wait: 1}}]}", "click has unknown key(s) wait"),
            ("flows: {a: [{click: {selector: x, timeout: soon}}]}", "timeout must be a number"),
            ("flows: {a: [{wait: -1}]}", "seconds must not be negative"),
            ("flows: {a: [{open: ''}]}", "open needs 'path'"),
        ]
        for text, message in cases:
            with self.subTest(text=text):
                with self.assertRaises(run_flow.FlowFileError) as caught:
                    run_flow.parse_flows(text)
                self.assertIn(message, str(caught.exception))

    def test_urls(self):
        for base, path, want in [
            ("http://vm.example:8080", "/login", "http://vm.example:8080/login"),
            ("http://vm.example/app/", "login", "http://vm.example/app/login"),
            ("http://vm.example", "https://other.example/x", "https://other.example/x"),
        ]:
            with self.subTest(path=path):
                self.assertEqual(run_flow.resolve_url(base, path), want)


class StepRunnerTest(unittest.TestCase):
    def run_login(self, page):
        out = io.StringIO()
        slept = []
        ok = run_flow.run_flow("login", run_flow.parse_flows(FLOWS)["login"], page, "http://vm.example/", out,
                               clock=FakeClock(), sleep=slept.append)
        return ok, out.getvalue().splitlines(), slept

    def test_all_steps_reach_the_page_in_order_with_one_report_line_each(self):
        page = RecordingPage(texts={"h1": "Account Settings"})
        ok, lines, slept = self.run_login(page)
        self.assertTrue(ok)
        self.assertEqual(page.calls, [
            ("goto", "http://vm.example/login", 30.0),
            ("fill", "#email", "ann@example.com", 30.0),
            ("fill", "#password", "s3cret", 30.0),
            ("press", "Enter", None, 30.0),
            ("wait_for_text", "Welcome", 5.0),
            ("click", "text=Settings", 30.0),
            ("text_of", "h1"),
        ])
        self.assertEqual(slept, [0.5])
        self.assertEqual(len(lines), 9)
        self.assertEqual(lines[0], "[1/8] open /login ... ok (0.25s)")
        self.assertEqual(lines[2], "[3/8] fill #password ... ok (0.25s)")
        self.assertEqual(lines[-1], "Flow 'login' passed: 8 steps in 4.25s")
        self.assertNotIn("s3cret", "\n".join(lines), "filled values may be passwords")

    def test_the_first_failing_step_ends_the_flow(self):
        page = RecordingPage(fail_on="click")
        ok, lines, _ = self.run_login(page)
        self.assertFalse(ok)
        self.assertEqual(page.calls[-1][0], "click", "nothing runs after the failure")
        self.assertEqual(lines[5], "[6/8] click text=Settings ... FAILED (0.25s): "
                                   "Timeout 5000ms exceeded waiting for text=Settings")
        self.assertEqual(lines[6], "Flow 'login' failed at step 6 of 8")
        self.assertEqual(len(lines), 7)

    def test_expected_text_missing_fails_its_step(self):
        ok, lines, _ = self.run_login(RecordingPage(texts={"h1": "Login"}))
        self.assertFalse(ok)
        self.assertIn("[7/8] expect text 'Settings' in h1 ... FAILED", lines[6])
        self.assertIn("text 'Settings' not found in h1", lines[6])


class MainTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.flow_file = os.path.join(self.dir.name, "my flows's.yml")
        with open(self.flow_file, "w", encoding="utf-8") as f:
            f.write(FLOWS)

    def tearDown(self):
        self.dir.cleanup()

    def main(self, *args, runner=None):
        out, err = io.StringIO(), io.StringIO()
        ran = []

        def record(name, steps, url, stream):
            ran.append((name, len(steps), url))
            return runner(name, steps, url, stream) if runner else True

        code = run_flow.main(list(args), out=out, err=err, runner=record)
        return code, out.getvalue(), err.getvalue(), ran

    def test_exit_codes(self):
        def failing(name, steps, url, stream):
            return run_flow.run_flow(name, steps, RecordingPage(fail_on="goto"), url, stream)

        def no_browser(*_):
            raise run_flow.BrowserUnavailable("no browser for Playwright: ... " + run_flow.BROWSER_INSTALL_COMMAND)

        def broken(*_):
            raise RuntimeError("Target page, context or browser has been closed")

        base = ["--url", "http://vm.example", "--flow-file", self.flow_file]
        cases = [
            ("passes", base + ["--flow-name", "login"], None, 0, ""),
            ("step fails", base + ["--flow-name", "login"], failing, 1, ""),
            ("unknown flow", base + ["--flow-name", "logout"], None, 2,
             f"error: unknown flow 'logout' in {self.flow_file} (flows: login, outside)"),
            ("missing file", ["--url", "http://x", "--flow-file", self.flow_file + ".gone", "--flow-name", "a"], None, 2,
             f"error: cannot read flow file {self.flow_file}.gone: No such file or directory"),
            ("no browser", base + ["--flow-name", "login"], no_browser, 3,
             "uv run --with playwright playwright install chromium"),
            ("browser breaks", base + ["--flow-name", "login"], broken, 3,
             "error: the browser failed: Target page, context or browser has been closed"),
        ]
        for name, args, runner, code, message in cases:
            with self.subTest(name):
                got, out, err, ran = self.main(*args, runner=runner)
                self.assertEqual(got, code, out + err)
                self.assertIn(message, err)
                self.assertEqual(bool(ran), code in (0, 1, 3), "the browser starts only for a known flow")

    def test_the_script_runs_as_a_program(self):
        import subprocess

        script = os.path.join(os.path.dirname(run_flow.__file__), "run_flow.py")
        done = subprocess.run([sys.executable, script, "--url", "http://x", "--flow-file", self.flow_file,
                               "--flow-name", "nope"], capture_output=True, text=True)
        self.assertEqual(done.returncode, 2)
        self.assertIn("unknown flow 'nope'", done.stderr)


class BrowserChoiceTest(unittest.TestCase):
    class Chromium:
        def __init__(self, own_missing):
            self.own_missing = own_missing
            self.launches = []

        def launch(self, **kwargs):
            self.launches.append(kwargs)
            if self.own_missing and "executable_path" not in kwargs:
                raise RuntimeError("BrowserType.launch: Executable doesn't exist at /root/.cache/ms-playwright/...")
            return "browser"

    class Playwright:
        def __init__(self, chromium):
            self.chromium = chromium

    def test_own_browser_then_installed_one_then_a_message(self):
        own = self.Chromium(own_missing=False)
        self.assertEqual(run_flow.launch_chromium(self.Playwright(own), find=lambda: "/usr/bin/chromium"), "browser")
        self.assertEqual(own.launches, [{"headless": True}])

        fallback = self.Chromium(own_missing=True)
        run_flow.launch_chromium(self.Playwright(fallback), find=lambda: "/usr/bin/chromium")
        self.assertEqual(fallback.launches[-1], {"headless": True, "executable_path": "/usr/bin/chromium"})

        with self.assertRaises(run_flow.BrowserUnavailable) as caught:
            run_flow.launch_chromium(self.Playwright(self.Chromium(own_missing=True)), find=lambda: None)
        self.assertIn(run_flow.BROWSER_INSTALL_COMMAND, str(caught.exception))

    def test_installed_browsers_are_found_on_path_then_in_applications(self):
        self.assertEqual(run_flow.find_installed_chromium(
            which=lambda n: "/snap/bin/chromium" if n == "chromium" else None, is_file=lambda p: False),
            "/snap/bin/chromium")
        self.assertEqual(run_flow.find_installed_chromium(
            which=lambda n: "/usr/bin/google-chrome" if n == "google-chrome" else None, is_file=lambda p: True),
            "/usr/bin/google-chrome")
        self.assertEqual(run_flow.find_installed_chromium(which=lambda n: None, is_file=lambda p: "Chrome" in p),
                         run_flow.MAC_BROWSERS[0])
        self.assertIsNone(run_flow.find_installed_chromium(which=lambda n: None, is_file=lambda p: False))


if __name__ == "__main__":
    unittest.main()
