#!/usr/bin/env python3
"""Preview of the browser's own pages outside the browser.

Serves the UI directory over loopback HTTP with a stand-in for the command
bridge (answers "state.get" with a fixture state, records every other
command) and the localisation script, and renders the pages in headless
Chromium to PNG files, in light and dark, English and Chinese.

    tests/support/ui_preview.py serve [--port 8123]      look at it in a browser
    tests/support/ui_preview.py screenshots OUTDIR        write the PNGs (--only TEXT: some of them)
    tests/support/ui_preview.py bench                     time state pushes of a 500-tab workspace

URLs: /preview/<lang>/<light|dark>/window.html (toolbar, sidebar and new-tab
page put together as the window lays them out), and the single pages under
the same prefix: toolbar.html, sidebar.html, sidebar.html#peek, sheet.html,
newtab/; window.html?scene=sheet&mode=M&payload=JSON shows a sheet over the window.
"""

import argparse
import concurrent.futures
import copy
import http.server
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import urllib.parse

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
UI = os.path.join(ROOT, "ui")
FIXTURES = os.path.join(ROOT, "tests", "ui", "fixtures")
LANGS = ["en", "zh-Hans", "zh-Hant"]

# User data in the Chinese previews is Chinese too, to show that it fits.
NAMES = {
    "zh-Hans": {"s-home": "个人", "s-work": "工作", "s-lab": "研究", "f-shop": "购物账号", "f-wish": "心愿单",
                "f-read": "稍后阅读", "f-alt": "第二个账号", "t-wish1": "机械键盘 75% 配列", "t-read1": "安静界面的艺术"},
    "zh-Hant": {"s-home": "個人", "s-work": "工作", "s-lab": "研究", "f-shop": "購物帳號", "f-wish": "願望清單",
                "f-read": "稍後閱讀", "f-alt": "第二個帳號", "t-wish1": "機械鍵盤 75% 配列", "t-read1": "安靜介面的藝術"},
}


def read_json(path, default=None):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return {} if default is None else default


def bundle_for(lang):
    messages = {}
    messages.update(read_json(os.path.join(UI, "locales", "en.json")))
    if lang != "en":
        messages.update(read_json(os.path.join(UI, "locales", f"{lang}.json")))
    return {"language": lang, "region": "", "formatLocale": lang, "revision": f"preview-{lang}", "messages": messages}


def state_for(lang, dark):
    state = read_json(os.path.join(FIXTURES, "state.json"))
    state["settings"]["darkAppearance"] = dark
    state["active"]["webDark"] = "on" if dark else "na"
    state["localization"] = {"language": lang, "revision": f"preview-{lang}"}
    names = NAMES.get(lang, {})
    for key in ("spaces", "folders", "tabs"):
        for item in state[key]:
            if item["id"] in names:
                item["name" if key != "tabs" else "title"] = names[item["id"]]
    # An offered release with notes, for the toolbar hint and the updates section.
    state["update"] = {"state": "available", "current": "0.9.0", "direct": False, "lastCheck": 1766830000, "error": "",
                       "latest": {"version": "1.0.0", "date": "2026-12-20",
                                  "notes": {"en": ["Faster switching between spaces", "A setting for the proxy core"],
                                            "zh-Hans": ["更快地切换空间", "代理核心的设置"],
                                            "zh-Hant": ["更快地切換空間", "代理核心的設定"]}}}
    bundle = bundle_for(lang)
    for tab in state["tabs"]:
        if tab["newtab"]:
            tab["title"] = bundle["messages"].get("tab.newTitle", "New Tab")
    if state["active"].get("id") in names:
        state["active"]["title"] = names[state["active"]["id"]]
    return state


def apply_active(state, tab_id):
    """Makes another tab of the fixture the active one, as the browser would describe it."""
    tab = next((t for t in state["tabs"] if t["id"] == tab_id), None)
    if not tab:
        return
    folders = {f["id"]: f for f in state["folders"]}
    spaces = {s["id"]: s for s in state["spaces"]}
    owner = folders.get(tab["session"]) or folders.get(tab["folderId"]) or spaces.get(tab["spaceId"])
    state["activeTabId"] = tab_id
    state["activeSpaceId"] = tab["spaceId"]
    state["active"].update({"id": tab_id, "spaceId": tab["spaceId"], "folderId": tab["folderId"], "session": tab["session"],
                            "networkContext": tab["session"], "url": tab["url"], "title": tab["title"], "host": tab["host"],
                            "secure": tab["url"].startswith("https://"), "bookmarkId": "", "zoom": 100, "loading": False,
                            "proxy": owner["resolvedProxy"]})


def newtab_for(lang, dark):
    data = read_json(os.path.join(FIXTURES, "newtab.json"))
    data["appearance"] = "dark" if dark else "light"
    data["localization"] = bundle_for(lang)
    data["space"]["name"] = NAMES.get(lang, {}).get("s-home", data["space"]["name"])
    return data


BRIDGE_STUB = """
window.__sent = [];
window.zeltoQuery = function (query) {
  var request = JSON.parse(query.request);
  window.__sent.push(request);
  var answer = null;
  if (request.cmd === 'state.get') answer = window.__previewState;
  else if (request.cmd === 'localization.get') answer = window.__ZELTO_LOCALIZATION__;
  else if (request.cmd === 'tab.new' || request.cmd === 'space.create' || request.cmd === 'folder.create') answer = 'preview';
  setTimeout(function () { query.onSuccess(JSON.stringify(answer)); }, 0);
  return window.__sent.length;
};
window.zeltoQueryCancel = function () {};
"""

WINDOW_PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Tarvok preview</title>
<style>
  :root { color-scheme: SCHEME; }
  html, body { margin: 0; height: 100%; overflow: hidden; background: #888; }
  .win { display: grid; grid-template-rows: 44px 1fr; grid-template-columns: var(--sidebar) 1fr; height: 100%; }
  iframe { border: 0; display: block; width: 100%; height: 100%; }
  .toolbar { grid-column: 1 / 3; }
  .content { grid-column: 2; grid-row: 2; }
  .peek { position: absolute; left: 0; top: 44px; height: calc(100% - 44px); width: 260px; }
  .suggest { position: absolute; left: 130px; top: 44px; height: 320px; width: 1088px; }
  .sheet { position: absolute; left: 0; top: 0; height: 100%; width: 100%; }
</style></head>
<body><div class="win" style="--sidebar: SIDEBAR">
<iframe class="toolbar" src="toolbar.html" title="toolbar"></iframe>
SIDEBAR_FRAME
<iframe class="content" src="newtab/" title="content"></iframe>
</div>PEEK_FRAME</body></html>"""


BENCH_PAGE = """<!DOCTYPE html><html><head><meta charset="utf-8"><title>bench</title></head>
<body><iframe id="f" src="sidebar.html" style="width:260px;height:900px;border:0"></iframe>
<pre id="result">running</pre><script>window.BENCH_SAME = location.hash === "#same";</script><script src="bench.js"></script></body></html>"""

# Pushes a workspace of 500 tabs (20 folders, some nested) 200 times into the
# sidebar, each push changing a few tabs as page loads do, and reports the
# time from push to laid-out DOM.
BENCH_SCRIPT = """
function workspace(step) {
  var s = JSON.parse(JSON.stringify(window.frames[0].__previewState));
  s.folders = []; s.tabs = [];
  for (var f = 0; f < 20; f++) {
    s.folders.push({id: 'f' + f, spaceId: 's-home', parentId: f % 4 === 3 ? 'f' + (f - 1) : '', depth: f % 4 === 3 ? 2 : 1,
      name: 'Folder ' + f, collapsed: false, isolated: f % 5 === 0, color: '#E36397', proxy: '', resolvedProxy: {}, tabCount: 20});
  }
  for (var i = 0; i < 500; i++) {
    s.tabs.push({id: 't' + i, spaceId: 's-home', folderId: i < 400 ? 'f' + (i % 20) : '', session: 's-home',
      title: 'Tab ' + i + (i % 50 === step % 50 ? ' (updated ' + step + ')' : ''), url: 'https://site' + i + '.test/',
      host: 'site' + i + '.test', favicon: '', pinned: i < 4, newtab: false, sleeping: i % 3 === 0,
      loading: i % 97 === step % 97});
  }
  s.activeTabId = 't' + (step % 500);
  return s;
}
// Runs inside the frame's load event, so that it is done before the page's
// own load and --dump-dom sees the result (virtual time would freeze the clock).
document.getElementById('f').addEventListener('load', function () {
  (function () {
    var w = window.frames[0], times = [], scripts = [];
    for (var step = 0; step < 200; step++) {
      var doc = workspace(window.BENCH_SAME ? 0 : step);
      var t0 = performance.now();
      w.zelto._state(doc);
      w.zelto._flush();
      var t1 = performance.now();
      w.document.body.getBoundingClientRect();
      times.push(performance.now() - t0);
      scripts.push(t1 - t0);
    }
    times.sort(function (a, b) { return a - b; });
    scripts.sort(function (a, b) { return a - b; });
    var rows = w.document.querySelectorAll('[role=treeitem]').length;
    document.getElementById('result').textContent = 'BENCH rows=' + rows + ' median_ms=' + times[100].toFixed(2) +
      ' p95_ms=' + times[190].toFixed(2) + ' max_ms=' + times[199].toFixed(2) +
      ' script_median_ms=' + scripts[100].toFixed(2);
  })();
});
"""


class PreviewHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, fmt, *args):
        pass

    def send_body(self, body, mime):
        data = body.encode("utf-8") if isinstance(body, str) else body
        self.send_response(200)
        self.send_header("Content-Type", mime)
        self.send_header("Cache-Control", "no-store")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        parts = url.path.split("/")
        if len(parts) < 5 or parts[1] != "preview" or parts[2] not in LANGS or parts[3] not in ("light", "dark"):
            self.send_error(404)
            return
        lang, dark = parts[2], parts[3] == "dark"
        rest = "/".join(parts[4:])
        query = urllib.parse.parse_qs(url.query)
        if rest == "window.html":
            scene = query.get("scene", ["main"])[0]
            # The frames carry the window's query, so that the state script
            # they load can apply the variant (theme=, active=).
            passed = "?" + url.query if url.query else ""
            page = WINDOW_PAGE
            if scene == "suggest":
                page = page.replace("SIDEBAR_FRAME", '<iframe class="sidebar" src="sidebar.html" title="sidebar"></iframe>')
                page = page.replace("SIDEBAR", "260px")
                page = page.replace("PEEK_FRAME", '<iframe class="suggest" src="sheet.html#suggest" title="suggest"></iframe>'
                                    '<script src="suggest-scene.js"></script>')
            elif scene == "sheet":
                page = page.replace("SIDEBAR_FRAME", '<iframe class="sidebar" src="sidebar.html" title="sidebar"></iframe>')
                page = page.replace("SIDEBAR", "260px")
                page = page.replace("PEEK_FRAME", '<iframe class="sheet" src="sheet.html" title="sheet"></iframe>'
                                    '<script src="sheet-scene.js' + passed + '"></script>')
            elif scene == "peek":
                page = page.replace("SIDEBAR_FRAME", "").replace("SIDEBAR", "0px")
                page = page.replace("PEEK_FRAME", '<iframe class="peek" src="sidebar.html#peek" title="peek"></iframe>')
            else:
                page = page.replace("SIDEBAR_FRAME", '<iframe class="sidebar" src="sidebar.html" title="sidebar"></iframe>')
                page = page.replace("SIDEBAR", "260px").replace("PEEK_FRAME", "")
            # A frame whose colour scheme differs from its parent's gets an
            # opaque canvas; the window's overlays are transparent.
            page = page.replace("SCHEME", "dark" if dark else "light")
            for frame in ("toolbar.html", "sidebar.html", "sheet.html"):
                page = page.replace(f'src="{frame}', f'src="{frame}{passed}')
            self.send_body(page, "text/html")
            return
        if rest == "bench.html":
            self.send_body(BENCH_PAGE, "text/html")
            return
        if rest == "bench.js":
            self.send_body(BENCH_SCRIPT, "text/javascript")
            return
        if rest == "suggest-scene.js":
            # Opens the suggestion list as the browser would: state first, then "open".
            script = ("var f = document.querySelector('.suggest');"
                      "f.addEventListener('load', function () { setTimeout(function () {"
                      "f.contentWindow.zelto._event('open', {mode: 'omnibox', gen: 1, text: 'wiki',"
                      " frame: {x: 130, y: 44, w: 1088, h: 320}, layout: {omnibox: {x: 24, y: -38, w: 1040, h: 32}}, backdrop: []});"
                      "}, 50); });")
            self.send_body(script, "text/javascript")
            return
        if rest == "sheet-scene.js":
            # Opens a sheet as the browser would, with the mode and payload
            # the window's query names (mode=settings&payload={"section":...}).
            mode = query.get("mode", ["settings"])[0]
            payload = query.get("payload", ["{}"])[0]
            script = ("var f = document.querySelector('.sheet');"
                      "f.addEventListener('load', function () { setTimeout(function () {"
                      "var w = innerWidth, h = innerHeight;"
                      "f.contentWindow.zelto._event('open', Object.assign({}, " + payload + ", {mode: " + json.dumps(mode) +
                      ", gen: 1, frame: {x: 0, y: 0, w: w, h: h}, layout: {toolbar: {x: 0, y: 0, w: w, h: 44},"
                      " sidebar: {x: 0, y: 44, w: 260, h: h - 44}, content: {x: 260, y: 44, w: w - 260, h: h - 44},"
                      " omnibox: {x: 400, y: 6, w: 600, h: 32}}, backdrop: []}));"
                      "}, 50); });")
            self.send_body(script, "text/javascript")
            return
        if rest == "shared/localization.js":
            state = state_for(lang, dark)
            variant = urllib.parse.parse_qs(urllib.parse.urlsplit(self.headers.get("Referer", "")).query)
            if variant.get("scene", [""])[0] == "peek":
                state["settings"]["sidebarVisible"] = False
            if "theme" in variant:
                state["settings"]["theme"] = variant["theme"][0]
            if "active" in variant:
                apply_active(state, variant["active"][0])
            script = "window.__ZELTO_LOCALIZATION__=" + json.dumps(bundle_for(lang), ensure_ascii=False) + ";\n"
            script += "window.__previewState=" + json.dumps(state, ensure_ascii=False) + ";\n" + BRIDGE_STUB
            self.send_body(script, "text/javascript")
            return
        if rest in ("newtab", "newtab/"):
            rest = "newtab/index.html"
        if rest == "newtab/data.js":
            self.send_body("window.__ZELTO_NEWTAB__=" + json.dumps(newtab_for(lang, dark), ensure_ascii=False) + ";",
                           "text/javascript")
            return
        if rest.startswith("newtab/shared/") or rest.startswith("newtab/vendor/"):
            rest = rest[len("newtab/"):]
        path = os.path.realpath(os.path.join(UI, rest))
        if not path.startswith(os.path.realpath(UI) + os.sep) or not os.path.isfile(path):
            self.send_error(404)
            return
        mime = {"html": "text/html", "js": "text/javascript", "css": "text/css", "svg": "image/svg+xml",
                "json": "application/json", "png": "image/png"}.get(path.rsplit(".", 1)[-1], "application/octet-stream")
        with open(path, "rb") as f:
            self.send_body(f.read(), mime)


def start_server(port):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), PreviewHandler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# Every sheet and every settings section, as (file name, mode, payload).
SETTINGS_SECTIONS = ["appearance", "language", "search", "startup", "spaces", "shortcuts", "privacy", "agents",
                     "extensions", "updates", "proxies"]
SHEETS = [(f"settings-{section}", "settings", {"section": section}) for section in SETTINGS_SECTIONS] + [
    ("welcome", "welcome", {}),
    ("space-new", "space", {}),
    ("space-edit", "space", {"spaceId": "s-work"}),
    ("folder-new", "folder", {"spaceId": "s-home"}),
    ("account-new", "folder", {"kind": "account", "spaceId": "s-home"}),
    ("confirm-delete-space", "confirm", {"action": "deleteSpace", "spaceId": "s-work"}),
    ("confirm-delete-account", "confirm", {"action": "deleteAccount", "folderId": "f-shop"}),
    ("switch", "switch", {}),
    ("find", "find", {"text": "tarvok"}),
    ("library", "library", {}),
    ("route-picker", "proxy", {"kind": "folder", "id": "f-shop"}),
    ("openwith", "openwith", {"url": "https://example.test/", "host": "example.test"}),
    ("openapp", "openapp", {"url": "mailto:a@example.test", "host": "example.test", "scheme": "mailto", "app": "Mail"}),
]


def find_chromium():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    return None


def screenshots(outdir, width, height, only="", looks="", jobs=3):
    chromium = find_chromium()
    if not chromium:
        print("ui_preview: chromium is not installed (apt-get install chromium)", file=sys.stderr)
        return 2
    os.makedirs(outdir, exist_ok=True)
    port = free_port()
    server = start_server(port)
    shots = []
    for lang in LANGS:
        for appearance in ("light", "dark"):
            for scene in ("main", "peek", "suggest"):
                shots.append((f"window-{scene}-{lang}-{appearance}.png",
                              f"/preview/{lang}/{appearance}/window.html?scene={scene}", width, height))
            for name, mode, payload in SHEETS:
                shots.append((f"sheet-{name}-{lang}-{appearance}.png",
                              f"/preview/{lang}/{appearance}/window.html?scene=sheet&mode={mode}&payload=" +
                              urllib.parse.quote(json.dumps(payload)), width, height))
    shots = [shot for shot in shots if only in shot[0]]
    looks = [look for look in looks.split(",") if look] if looks else []
    if looks:
        shots = [shot for shot in shots if any(shot[0].endswith(f"-{look}.png") for look in looks)]

    # A few browsers at once, each with a profile of its own.
    def shoot(shot):
        name, path, w, h = shot
        target = os.path.join(outdir, name)
        profile = tempfile.mkdtemp(prefix="ui-preview-")
        try:
            cmd = [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                   "--no-first-run", "--user-data-dir=" + profile, f"--window-size={w},{h}",
                   "--virtual-time-budget=3000", "--screenshot=" + target, f"http://127.0.0.1:{port}{path}"]
            subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=90, check=False)
        except subprocess.TimeoutExpired:
            pass
        finally:
            shutil.rmtree(profile, ignore_errors=True)
        return ("wrote " if os.path.exists(target) else "FAILED ") + target

    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            for line in pool.map(shoot, shots):
                print(line, flush=True)
    finally:
        server.shutdown()
    return 0


def bench():
    chromium = find_chromium()
    if not chromium:
        print("ui_preview: chromium is not installed (apt-get install chromium)", file=sys.stderr)
        return 2
    port = free_port()
    server = start_server(port)
    profile = tempfile.mkdtemp(prefix="ui-preview-")
    try:
        out = subprocess.run([chromium, "--headless", "--no-sandbox", "--disable-gpu", "--user-data-dir=" + profile,
                              "--dump-dom",
                              f"http://127.0.0.1:{port}/preview/en/light/bench.html" + ("#same" if os.environ.get("BENCH_SAME") else "")],
                             capture_output=True, text=True, timeout=120, check=False).stdout
    finally:
        server.shutdown()
        shutil.rmtree(profile, ignore_errors=True)
    for line in out.splitlines():
        if "BENCH" in line:
            print(line[line.index("BENCH"):].split("<")[0])
            return 0
    print("ui_preview: the benchmark did not finish", file=sys.stderr)
    return 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = parser.add_subparsers(dest="command", required=True)
    serve = sub.add_parser("serve")
    serve.add_argument("--port", type=int, default=8123)
    shots = sub.add_parser("screenshots")
    shots.add_argument("outdir")
    shots.add_argument("--width", type=int, default=1280)
    shots.add_argument("--height", type=int, default=760)
    shots.add_argument("--only", default="", help="only the pictures whose file name holds this text")
    shots.add_argument("--looks", default="", help="only these looks, such as en-light,zh-Hant-dark")
    shots.add_argument("--jobs", type=int, default=3, help="browsers at once")
    sub.add_parser("bench")
    args = parser.parse_args()
    if args.command == "serve":
        server = start_server(args.port)
        print(f"http://127.0.0.1:{args.port}/preview/en/light/window.html")
        try:
            threading.Event().wait()
        except KeyboardInterrupt:
            server.shutdown()
        return 0
    if args.command == "bench":
        return bench()
    return screenshots(args.outdir, args.width, args.height, args.only, args.looks, args.jobs)


if __name__ == "__main__":
    sys.exit(main())
