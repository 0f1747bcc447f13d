"""Runs one named flow of a flows file in a browser against a web application.

    run_flow.py --url URL --flow-file FILE --flow-name NAME

The flows file (YAML) names flows under "flows"; each flow is a list of steps, and each
step a mapping with one action:

    flows:
      login:
        - open: /login                      # a path below --url, or a whole http(s) URL
        - fill: {selector: "#email", value: "ann@example.com"}
        - fill: {selector: "#password", value: "secret"}
        - press: Enter                      # or {key: Enter, selector: "#password"}
        - wait_for_text: Welcome            # or {text: Welcome, timeout: 60}
        - click: "text=Settings"            # or {selector: "...", timeout: 5}
        - expect_text: {text: Settings, selector: h1}
        - wait: 1.5                         # seconds

Selectors are Playwright selectors (CSS, "text=...", ...). `timeout` is in seconds (30 by
default). wait_for_text waits until the text is visible; expect_text checks, without
waiting, that the page's (or the selector's) text contains it.

One report line per step with its time goes to standard output. Exit status: 0 when
every step passed, 1 at the first failing step, 2 for an unreadable flows file or an
unknown flow, 3 when no browser can be started.

The browser layer (Playwright's sync API) is imported only when a flow runs; everything
else is plain functions.
"""

import argparse
import os
import shutil
import sys
import time
from dataclasses import dataclass, field

EXIT_OK = 0
EXIT_STEP_FAILED = 1
EXIT_BAD_INPUT = 2
EXIT_NO_BROWSER = 3

DEFAULT_TIMEOUT = 30.0

# The command that puts Playwright's own browser in place, for the "no browser" message.
BROWSER_INSTALL_COMMAND = "uv run --with playwright playwright install chromium"

# action -> (the key a plain scalar value stands for, required keys, optional keys)
ACTIONS = {
    "open": ("path", ("path",), ("timeout",)),
    "click": ("selector", ("selector",), ("timeout",)),
    "fill": (None, ("selector", "value"), ("timeout",)),
    "press": ("key", ("key",), ("selector", "timeout")),
    "wait_for_text": ("text", ("text",), ("timeout",)),
    "expect_text": ("text", ("text",), ("selector",)),
    "wait": ("seconds", ("seconds",), ()),
}


class FlowFileError(Exception):
    """The flows file cannot be used: unreadable, not YAML, or not of the format above."""


class StepFailed(Exception):
    """A step did not do what it says."""


class BrowserUnavailable(Exception):
    """No browser can be started."""


@dataclass
class Step:
    action: str
    args: dict = field(default_factory=dict)

    def describe(self):
        a = self.args
        if self.action == "open":
            return f"open {a['path']}"
        if self.action == "click":
            return f"click {a['selector']}"
        if self.action == "fill":
            return f"fill {a['selector']}"  # the value may be a password: never shown
        if self.action == "press":
            return f"press {a['key']}" + (f" in {a['selector']}" if a.get("selector") else "")
        if self.action == "wait_for_text":
            return f"wait for text {a['text']!r}"
        if self.action == "expect_text":
            return f"expect text {a['text']!r}" + (f" in {a['selector']}" if a.get("selector") else "")
        return f"wait {a['seconds']}s"

    def timeout(self):
        return float(self.args.get("timeout", DEFAULT_TIMEOUT))


def _parse_step(flow, index, raw):
    where = f"step {index} of flow '{flow}'"
    if not isinstance(raw, dict) or len(raw) != 1:
        raise FlowFileError(f"{where}: a step is a mapping with exactly one action, got {raw!r}")
    (action, value), = raw.items()
    if action not in ACTIONS:
        raise FlowFileError(f"{where}: unknown action {action!r} (known: {', '.join(sorted(ACTIONS))})")
    scalar_key, required, optional = ACTIONS[action]
    if isinstance(value, dict):
        args = dict(value)
    elif scalar_key is not None and isinstance(value, (str, int, float)) and not isinstance(value, bool):
        args = {scalar_key: value}
    else:
        raise FlowFileError(f"{where}: {action} takes a mapping with {', '.join(required)}")
    unknown = sorted(set(args) - set(required) - set(optional))
    if unknown:
        raise FlowFileError(f"{where}: {action} has unknown key(s) {', '.join(unknown)}")
    for key in required:
        if key not in args or args[key] is None or args[key] == "":
            raise FlowFileError(f"{where}: {action} needs {key!r}")
    for key in ("timeout", "seconds"):
        if key in args:
            try:
                number = float(args[key])
            except (TypeError, ValueError):
                raise FlowFileError(f"{where}: {key} must be a number of seconds") from None
            if number < 0:
                raise FlowFileError(f"{where}: {key} must not be negative")
    for key in ("path", "selector", "value", "key", "text"):
        if key in args and args[key] is not None:
            args[key] = str(args[key])
    return Step(action, args)


def parse_flows(text):
    """The flows of a flows file's text: {name: [Step, ...]}. Raises FlowFileError."""
    import yaml  # Debian's python3-yaml, or pyyaml under uv

    try:
        doc = yaml.safe_load(text)
    except yaml.YAMLError as e:
        raise FlowFileError(f"not valid YAML: {e}") from None
    if not isinstance(doc, dict) or not isinstance(doc.get("flows"), dict):
        raise FlowFileError('expected a mapping "flows" of flow names to lists of steps')
    flows = {}
    for name, steps in doc["flows"].items():
        if not isinstance(steps, list) or not steps:
            raise FlowFileError(f"flow '{name}' must be a non-empty list of steps")
        flows[str(name)] = [_parse_step(name, i, raw) for i, raw in enumerate(steps, 1)]
    return flows


def load_flows(path):
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except OSError as e:
        raise FlowFileError(f"cannot read flow file {path}: {e.strerror or e}") from None
    except UnicodeDecodeError:
        raise FlowFileError(f"flow file {path} is not UTF-8 text") from None
    try:
        return parse_flows(text)
    except FlowFileError as e:
        raise FlowFileError(f"flow file {path}: {e}") from None


def resolve_url(base_url, path):
    """A whole http(s) URL stays as it is; a path is put below the base URL."""
    if path.startswith(("http://", "https://")):
        return path
    return base_url.rstrip("/") + "/" + path.lstrip("/")


def run_step(step, page, base_url, sleep):
    a = step.args
    if step.action == "open":
        page.goto(resolve_url(base_url, a["path"]), step.timeout())
    elif step.action == "click":
        page.click(a["selector"], step.timeout())
    elif step.action == "fill":
        page.fill(a["selector"], a["value"], step.timeout())
    elif step.action == "press":
        page.press(a["key"], a.get("selector"), step.timeout())
    elif step.action == "wait_for_text":
        page.wait_for_text(a["text"], step.timeout())
    elif step.action == "expect_text":
        where = a.get("selector")
        if a["text"] not in page.text_of(where):
            raise StepFailed(f"text {a['text']!r} not found in {where or 'the page'}")
    elif step.action == "wait":
        sleep(float(a["seconds"]))


def _one_line(error):
    text = " ".join(str(error).split())
    return text or type(error).__name__


def run_flow(name, steps, page, base_url, out, clock=time.monotonic, sleep=time.sleep):
    """Runs the steps in order, one report line each; stops at the first failure.
    `page` is the browser layer (PlaywrightPage, or a stand-in). True when all passed."""
    total = len(steps)
    started = clock()
    for i, step in enumerate(steps, 1):
        t0 = clock()
        try:
            run_step(step, page, base_url, sleep)
        except Exception as e:  # the browser layer's errors are as varied as the pages
            out.write(f"[{i}/{total}] {step.describe()} ... FAILED ({clock() - t0:.2f}s): {_one_line(e)}\n")
            out.write(f"Flow '{name}' failed at step {i} of {total}\n")
            return False
        out.write(f"[{i}/{total}] {step.describe()} ... ok ({clock() - t0:.2f}s)\n")
    out.write(f"Flow '{name}' passed: {total} steps in {clock() - started:.2f}s\n")
    return True


# ---- Browser layer ----

CHROMIUM_CANDIDATES = ("chromium", "chromium-browser", "google-chrome", "google-chrome-stable", "chrome")
MAC_BROWSERS = (
    "/Applications/Google Chrome.app/Contents/MacOS/Google Chrome",
    "/Applications/Chromium.app/Contents/MacOS/Chromium",
)


def find_installed_chromium(which=shutil.which, is_file=os.path.isfile):
    """An installed Chromium or Chrome to drive when Playwright's own is missing, or None."""
    for name in CHROMIUM_CANDIDATES:
        found = which(name)
        if found:
            return found
    for path in MAC_BROWSERS:
        if is_file(path):
            return path
    return None


def _is_missing_browser(error):
    text = str(error)
    return "Executable doesn't exist" in text or "playwright install" in text


def launch_chromium(playwright, find=find_installed_chromium):
    """Playwright's own Chromium, else an installed one; BrowserUnavailable otherwise."""
    try:
        return playwright.chromium.launch(headless=True)
    except Exception as e:
        if not _is_missing_browser(e):
            raise
    path = find()
    if path is None:
        raise BrowserUnavailable(
            "no browser for Playwright: install Chromium or Chrome, or Playwright's own browser with: "
            + BROWSER_INSTALL_COMMAND)
    return playwright.chromium.launch(headless=True, executable_path=path)


class PlaywrightPage:
    """The page operations the step runner needs, on a Playwright page. Timeouts in seconds."""

    def __init__(self, page):
        self._page = page

    def goto(self, url, timeout):
        self._page.goto(url, timeout=timeout * 1000)

    def click(self, selector, timeout):
        self._page.click(selector, timeout=timeout * 1000)

    def fill(self, selector, value, timeout):
        self._page.fill(selector, value, timeout=timeout * 1000)

    def press(self, key, selector, timeout):
        if selector:
            self._page.press(selector, key, timeout=timeout * 1000)
        else:
            self._page.keyboard.press(key)

    def wait_for_text(self, text, timeout):
        self._page.get_by_text(text).first.wait_for(state="visible", timeout=timeout * 1000)

    def text_of(self, selector):
        return self._page.inner_text(selector or "body")


def run_in_browser(name, steps, base_url, out):
    try:
        from playwright.sync_api import sync_playwright
    except ImportError:
        raise BrowserUnavailable(
            "Playwright is not installed: run this script with uv run --with playwright") from None
    with sync_playwright() as p:
        browser = launch_chromium(p)
        try:
            return run_flow(name, steps, PlaywrightPage(browser.new_page()), base_url, out)
        finally:
            browser.close()


def main(argv=None, out=sys.stdout, err=sys.stderr, runner=run_in_browser):
    parser = argparse.ArgumentParser(description="Run one flow of a flows file against a web application.")
    parser.add_argument("--url", required=True, help="base URL of the application")
    parser.add_argument("--flow-file", required=True, help="YAML flows file")
    parser.add_argument("--flow-name", required=True, help="name of the flow to run")
    args = parser.parse_args(argv)

    try:
        flows = load_flows(args.flow_file)
    except FlowFileError as e:
        err.write(f"error: {e}\n")
        return EXIT_BAD_INPUT
    steps = flows.get(args.flow_name)
    if steps is None:
        known = ", ".join(sorted(flows)) or "none"
        err.write(f"error: unknown flow '{args.flow_name}' in {args.flow_file} (flows: {known})\n")
        return EXIT_BAD_INPUT

    out.write(f"Running flow '{args.flow_name}' ({len(steps)} steps) against {args.url}\n")
    try:
        passed = runner(args.flow_name, steps, args.url, out)
    except BrowserUnavailable as e:
        err.write(f"error: {e}\n")
        return EXIT_NO_BROWSER
    except Exception as e:  # the browser could not be started or went away between steps
        err.write(f"error: the browser failed: {_one_line(e)}\n")
        return EXIT_NO_BROWSER
    return EXIT_OK if passed else EXIT_STEP_FAILED


if __name__ == "__main__":
    sys.exit(main())
