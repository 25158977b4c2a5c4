// Drives the built installer page in headless Chromium through every screen,
// against a stand-in for the installer's command channel, and checks the
// texts, the commands sent and the legal-text rendering. Screenshots go to the
// output folder. Usage: TAVRO_INSTALLER_UI_MODULES=<node_modules of the page>
// node flow_test.mjs <dist folder> <output folder>
import { readFileSync, mkdirSync } from "node:fs";
import { createRequire } from "node:module";
import { extname, join, resolve } from "node:path";
import assert from "node:assert/strict";

const [dist, out] = process.argv.slice(2).map((p) => resolve(p));
mkdirSync(out, { recursive: true });
// playwright-core comes from the page's own node_modules.
const require = createRequire(import.meta.url);
const uiModules = process.env.TAVRO_INSTALLER_UI_MODULES;
const { chromium } = require(join(uiModules, "playwright-core"));

const origin = "http://installer.test";
// The page is served as the installer serves it, under its content security
// policy; a blocked script, style, font or image is a failure of the page.
const policy = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; " +
  "connect-src 'self' https:; object-src 'none'";
const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".woff2": "font/woff2" };

const theme = {
  productId: "quaderno", productName: "Quaderno", productTagline: "Appunti cifrati per il tuo team",
  identifier: "com.quenmar.quaderno", version: "2.4.0", icon: null,
  installDir: { windows: "Quaderno", macos: "Quaderno", linux: "quaderno" },
  options: { desktopShortcut: true, startMenuEntry: true, autoStart: true, extra: [] },
  fileAssociations: [], sidecars: [], systemService: null,
  customFields: [
    { key: "server", label: "Indirizzo server", fieldType: "text", defaultValue: "https://q.example", options: [] },
    { key: "team", label: "Nome del team", fieldType: "text", defaultValue: null, options: [] },
  ],
  deepLink: null, updater: null, legal: { eula: "licenza.md", privacy: null },
  payload: { estimatedSize: "48 MB", sha256: null }, mainExe: null,
};

// The stand-in channel: each command answers from `window.__mock.answers`
// (a value, {reject: text} or {hold: true} for a call the test settles).
const mockScript = `
  window.__mock = { calls: [], answers: {}, listeners: {}, held: {} };
  window.__TAVRO__ = {
    invoke(name, args) {
      window.__mock.calls.push({ name, args: JSON.parse(JSON.stringify(args ?? {})) });
      let answer = window.__mock.answers[name];
      if (Array.isArray(answer)) answer = answer.length > 1 ? answer.shift() : answer[0];
      if (answer === undefined) return Promise.reject("Command " + name + " not found");
      if (answer && answer.hold) return new Promise((ok, fail) => { window.__mock.held[name] = { ok, fail }; });
      if (answer && answer.reject !== undefined) return Promise.reject(answer.reject);
      return Promise.resolve(JSON.parse(JSON.stringify(answer.value)));
    },
    listen(event, cb) { (window.__mock.listeners[event] ??= []).push(cb); return () => {}; },
  };
  window.__mock.emit = (event, payload) => (window.__mock.listeners[event] ?? []).forEach((cb) => cb(payload));
`;

const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--no-sandbox", "--disable-gpu"] });
let failures = 0;
let passed = 0;

async function openPage(answers, query = "", options = {}) {
  const context = await browser.newContext({ viewport: { width: 860, height: 560 }, ...options });
  await context.route("**/*", (route) => {
    const url = new URL(route.request().url());
    if (url.origin !== origin) return route.abort();
    const path = url.pathname === "/" ? "/index.html" : url.pathname;
    try {
      const body = readFileSync(join(dist, path));
      const headers = extname(path) === ".html" ? { "Content-Security-Policy": policy } : {};
      return route.fulfill({ status: 200, contentType: types[extname(path)] ?? "application/octet-stream", headers, body });
    } catch {
      return route.fulfill({ status: 404, body: "" });
    }
  });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("console", (m) => { if (m.text().includes("Content Security Policy")) errors.push(m.text()); });
  await page.addInitScript(mockScript + `Object.assign(window.__mock.answers, ${JSON.stringify(answers)});`);
  await page.goto(origin + "/index.html" + query);
  page.errors = errors;
  return page;
}

const base = () => ({
  get_theme: { value: theme },
  get_defaults: { value: { installPath: "C:\\Users\\ada\\AppData\\Local\\Programs\\Quaderno", availableSpaceMb: 9000, os: "windows", arch: "x86_64" } },
  check_update: { value: null },
  "plugin:window|is_maximized": { value: false },
  "plugin:window|close": { value: null },
});
const calls = (page, name) => page.evaluate((n) => window.__mock.calls.filter((c) => c.name === n).map((c) => c.args), name);
const text = (page, selector) => page.locator(selector).first().textContent();
const shot = (page, name) => page.screenshot({ path: join(out, name + ".png") });
const emit = (page, payload) => page.evaluate((p) => window.__mock.emit("install-progress", p), payload);
const settle = (page, name, ok, value) =>
  page.evaluate(([n, ok, v]) => (ok ? window.__mock.held[n].ok(v) : window.__mock.held[n].fail(v)), [name, ok, value]);

async function check(name, body) {
  try {
    await body();
    passed++;
    console.log("ok   " + name);
  } catch (error) {
    failures++;
    console.log("FAIL " + name + "\n     " + String(error.stack ?? error).split("\n").slice(0, 6).join("\n     "));
  }
}

await check("loading screen stays with the failure message", async () => {
  const page = await openPage({ ...base(), get_theme: { hold: true } });
  await page.getByText("CARICAMENTO...").waitFor();
  assert.equal(await page.getByRole("status").count(), 1);
  await shot(page, "01-loading");
  await settle(page, "get_theme", false, "Failed to read theme.json: No such file or directory");
  await page.getByText("Failed to read theme.json: No such file or directory").waitFor();
  assert.equal(await page.evaluate(() => document.body.dataset.state), "error");
  await shot(page, "02-loading-error");
  // The title bar stays usable, so the window can still be closed.
  await page.getByRole("button", { name: "Chiudi" }).click();
  assert.equal((await calls(page, "plugin:window|close")).length, 1);
  await page.context().close();
});

await check("install form, progress and completion", async () => {
  const page = await openPage({ ...base(), start_install: { hold: true }, browse_folder: [{ value: null }, { value: "D:\\Apps\\Q" }], launch_app: { reject: "No executable found in D:\\Apps\\Q" } });
  await page.getByText("Installa Quaderno").waitFor();
  assert.equal(await text(page, ".subtitle"), "Versione 2.4.0 — 48 MB");
  assert.deepEqual(await calls(page, "get_defaults"), [{ theme }]);
  assert.equal((await calls(page, "check_update")).length, 1);
  assert.equal(await page.getByLabel("Cartella di installazione").inputValue(), "C:\\Users\\ada\\AppData\\Local\\Programs\\Quaderno");
  assert.equal(await page.getByLabel("Indirizzo server").inputValue(), "https://q.example");
  assert.equal(await page.getByLabel("Indirizzo server").getAttribute("placeholder"), "https://q.example");
  for (const label of ["Crea collegamento sul desktop", "Aggiungi al menu Start", "Avvia automaticamente all'accensione"]) {
    assert.equal(await page.getByRole("checkbox", { name: label }).getAttribute("aria-checked"), "true", label);
  }
  assert.equal(await text(page, ".product-letter"), "Q");
  assert.equal(await text(page, ".titlebar-text"), "Quenmar Mail Setup");
  assert.equal(await text(page, ".product-maker"), "by Quenmar");
  await page.waitForTimeout(900);
  await shot(page, "03-install");
  // A cancelled picker changes nothing; a chosen folder replaces the path.
  await page.getByRole("button", { name: "Sfoglia" }).click();
  assert.equal(await page.getByLabel("Cartella di installazione").inputValue(), "C:\\Users\\ada\\AppData\\Local\\Programs\\Quaderno");
  await page.getByRole("button", { name: "Sfoglia" }).click();
  await page.waitForFunction(() => document.querySelector("#install-path").value === "D:\\Apps\\Q");
  // Click, space and Enter each flip a box.
  await page.getByRole("checkbox", { name: "Crea collegamento sul desktop" }).click();
  await page.getByRole("checkbox", { name: "Aggiungi al menu Start" }).focus();
  await page.keyboard.press("Space");
  await page.keyboard.press("Enter");
  await page.keyboard.press("Enter");
  await page.getByLabel("Indirizzo server").fill("");
  await page.getByRole("button", { name: "Installa", exact: true }).click();
  await page.getByText("Installazione in corso...").waitFor();
  assert.deepEqual(await calls(page, "start_install"), [{ config: {
    installPath: "D:\\Apps\\Q", desktopShortcut: false, startMenuEntry: false, autoStart: true, customFieldValues: { server: "" } } }]);
  await emit(page, { percent: 42.6, currentFile: "quaderno.exe", detail: "Extracting: bin/quaderno.exe" });
  await page.getByText("43%").waitFor();
  assert.equal(await text(page, ".progress-detail"), "Extracting: bin/quaderno.exe");
  assert.equal(await text(page, ".progress-file"), "quaderno.exe");
  const bar = page.getByRole("progressbar", { name: "Avanzamento installazione" });
  assert.equal(await bar.getAttribute("aria-valuenow"), "42.6");
  // The bar stands where its number says at once, also while events follow
  // each other faster than any animation of it could end.
  const share = () => page.evaluate(() => {
    const track = document.querySelector(".progress-track").getBoundingClientRect();
    const fill = document.querySelector(".progress-fill").getBoundingClientRect();
    return { bar: (100 * fill.width) / track.width, number: parseInt(document.querySelector(".progress-percent").textContent, 10) };
  });
  for (const percent of [43.4, 51, 63.2, 80]) {
    await emit(page, { percent, currentFile: "a.dll", detail: "Extracting: a.dll" });
    await page.getByText(Math.round(percent) + "%").waitFor();
    const shown = await share();
    assert.ok(Math.abs(shown.bar - percent) < 0.5 && shown.number === Math.round(percent), JSON.stringify(shown));
  }
  await emit(page, { percent: 42.6, currentFile: "quaderno.exe", detail: "Extracting: bin/quaderno.exe" });
  await page.waitForTimeout(400);
  await shot(page, "04-progress");
  await emit(page, { percent: 250, currentFile: null, detail: null });
  await page.getByText("100%").waitFor();
  assert.equal(await page.locator(".progress-detail").count(), 0);
  assert.equal(await page.locator(".progress-file").count(), 0);
  // The legal screens stay reachable while the installation runs; its end
  // switches to the completion screen from there.
  await page.getByRole("button", { name: "Licenza" }).click();
  await page.getByRole("heading", { name: "Contratto di licenza" }).waitFor();
  await settle(page, "start_install", true, null);
  await page.getByText("Installazione completata!").waitFor();
  assert.equal(await text(page, ".complete .subtitle"), "Quaderno è pronto per l'uso");
  await page.waitForTimeout(1000);
  await shot(page, "05-complete");
  await page.getByRole("button", { name: "Avvia Quaderno" }).click();
  await page.waitForFunction(() => window.__mock.calls.some((c) => c.name === "plugin:window|close"));
  assert.deepEqual(await calls(page, "launch_app"), [{ installPath: "D:\\Apps\\Q", productId: "quaderno" }]);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

await check("a failed installation returns to the form with the message", async () => {
  const options = { desktopShortcut: false, startMenuEntry: false, autoStart: false, extra: [] };
  const plain = { ...theme, productId: "x", productName: "atlante", options, customFields: [], legal: null, payload: null };
  const page = await openPage({ ...base(), get_theme: { value: plain }, start_install: { reject: "Failed to create install directory: Permission denied" } });
  await page.getByText("Installa atlante").waitFor();
  assert.equal(await text(page, ".subtitle"), "Versione 2.4.0");
  assert.equal(await page.getByRole("checkbox").count(), 0);
  assert.equal(await page.locator(".separator").count(), 0);
  assert.equal(await text(page, ".product-letter"), "A");
  await page.getByRole("button", { name: "Installa", exact: true }).click();
  await page.getByRole("alert").getByText("Failed to create install directory: Permission denied").waitFor();
  assert.deepEqual((await calls(page, "start_install"))[0].config, {
    installPath: "C:\\Users\\ada\\AppData\\Local\\Programs\\Quaderno", desktopShortcut: false, startMenuEntry: false, autoStart: false, customFieldValues: {} });
  await shot(page, "06-install-error");
  // The message is shown only on the form, uninstall and update screens.
  await page.getByRole("button", { name: "Privacy" }).click();
  await page.getByRole("heading", { name: "Informativa sulla privacy" }).waitFor();
  assert.equal(await page.getByRole("alert").count(), 0);
  await page.waitForFunction(() => window.__mock.calls.filter((c) => c.name === "get_legal_text").length === 1);
  assert.deepEqual(await calls(page, "get_legal_text"), [{ filename: "privacy.md" }]);
  // The footer's other link straight from there: the licence's own text.
  await page.getByRole("button", { name: "Licenza" }).click();
  await page.getByRole("heading", { name: "Contratto di licenza" }).waitFor();
  await page.waitForFunction(() => window.__mock.calls.filter((c) => c.name === "get_legal_text").length === 2);
  assert.deepEqual(await calls(page, "get_legal_text"), [{ filename: "privacy.md" }, { filename: "eula.md" }]);
  await page.context().close();
});

await check("both legal screens naming one file load it on each visit", async () => {
  const shared = { ...theme, legal: { eula: "legale.md", privacy: "legale.md" } };
  const page = await openPage({ ...base(), get_theme: { value: shared } });
  await page.getByText("Installa Quaderno").waitFor();
  await page.getByRole("button", { name: "Licenza" }).click();
  await page.getByRole("heading", { name: "Contratto di licenza" }).waitFor();
  await page.getByRole("button", { name: "Privacy" }).click();
  await page.getByRole("heading", { name: "Informativa sulla privacy" }).waitFor();
  await page.waitForFunction(() => window.__mock.calls.filter((c) => c.name === "get_legal_text").length === 2);
  assert.deepEqual(await calls(page, "get_legal_text"), [{ filename: "legale.md" }, { filename: "legale.md" }]);
  await page.context().close();
});

// The renderer's cases: Markdown in, the legal box's HTML out.
const legalCases = [
  ["tags stay text", "<b>x</b> & y", "<p>&lt;b&gt;x&lt;/b&gt; &amp; y</p>"],
  ["three heading levels", "# Uno\n## Due\n### Tre\n#quattro", "<p><h1>Uno</h1><br><h2>Due</h2><br><h3>Tre</h3><br>#quattro</p>"],
  ["strong, em and a lone star", "**forte** e *corsivo* e 3 * 4", "<p><strong>forte</strong> e <em>corsivo</em> e 3 * 4</p>"],
  ["emphasis stays on its line", "*a\nb*", "<p>*a<br>b*</p>"],
  ["one list of two items", "- a\n- b\n", "<p><ul><li>a</li><br><li>b</li><br></ul></p>"],
  ["a blank line makes two lists", "- a\n\n- b", "<p><ul><li>a</li><br></ul><br><ul><li>b</li></ul></p>"],
  ["paragraphs and breaks", "uno\ndue\n\ntre", "<p>uno<br>due</p><p>tre</p>"],
  ["CR LF gives breaks, no paragraphs, one list per item", "a\r\n\r\n- x\r\n- y\r\n", "<p>a\r<br>\r<br><ul><li>x</li></ul>\r<br><ul><li>y</li></ul>\r<br></p>"],
];

await check("licence and privacy screens with the renderer", async () => {
  const answers = { ...base(), get_legal_text: { hold: true } };
  const page = await openPage(answers);
  await page.getByText("Installa Quaderno").waitFor();
  await page.getByRole("button", { name: "Licenza" }).click();
  await page.getByText("Caricamento...").waitFor();
  await page.waitForFunction(() => window.__mock.calls.filter((c) => c.name === "get_legal_text").length === 1);
  assert.deepEqual(await calls(page, "get_legal_text"), [{ filename: "licenza.md" }]);
  await settle(page, "get_legal_text", true, "# Contratto\n\nUso consentito **solo** su *un* computer.\n\n- Nessuna copia\n- Nessuna rivendita\n\n<script>alert(1)</script>");
  await page.locator(".legal-box h1").getByText("Contratto").waitFor();
  assert.equal(await text(page, ".legal-box strong"), "solo");
  assert.equal(await page.locator(".legal-box script").count(), 0);
  assert.equal(await text(page, ".subtitle"), "EULA — End User License Agreement");
  assert.equal(await text(page, ".legal-version"), "EULA v2.1 — Ultimo aggiornamento: Marzo 2026");
  await page.waitForTimeout(600);
  await shot(page, "07-license");
  await page.getByRole("button", { name: "Ho letto, torna all'installazione" }).click();
  await page.getByText("Installa Quaderno").waitFor();
  // Privacy: a text that cannot be read shows the fixed paragraph.
  await page.evaluate(() => { window.__mock.answers.get_legal_text = { reject: "Failed to read privacy.md: No such file" }; });
  await page.getByRole("button", { name: "Privacy" }).click();
  await page.getByText("Impossibile caricare l'informativa sulla privacy.").waitFor();
  assert.equal(await text(page, ".subtitle"), "GDPR — Regolamento (UE) 2016/679");
  assert.equal(await text(page, ".legal-version"), "Privacy Policy v3.0 — Conforme GDPR — Marzo 2026");
  await shot(page, "08-privacy-failed");
  await page.getByRole("button", { name: "Indietro" }).click();
  await page.getByText("Installa Quaderno").waitFor();
  for (const [name, markdown, html] of legalCases) {
    await page.evaluate((m) => { window.__mock.answers.get_legal_text = { value: m }; }, markdown);
    await page.getByRole("button", { name: "Licenza" }).click();
    await page.locator(".legal-box").waitFor();
    await page.waitForFunction(() => document.querySelector(".legal-box")?.textContent !== "Caricamento...");
    const shown = await page.evaluate(() => document.querySelector(".legal-box").innerHTML);
    // The browser reparses the markup; compare with the same reparse of the expected text.
    const expected = await page.evaluate((h) => { const d = document.createElement("div"); d.innerHTML = h; return d.innerHTML; }, html);
    assert.equal(shown, expected, name);
    await page.getByRole("button", { name: "Indietro" }).click();
  }
  await page.getByRole("button", { name: "Licenza" }).click();
  await page.getByRole("button", { name: "Indietro" }).click();
  await page.context().close();
});

await check("update offer, mandatory update and applying it", async () => {
  const offer = { version: "2.5.0", notes: "Sincronizzazione più veloce.", downloadUrl: "https://u.example/q.tar.zst", signature: "ab", size: 5242880, mandatory: false };
  let page = await openPage({ ...base(), check_update: { value: offer } });
  await page.getByText("Aggiornamento disponibile").waitFor();
  assert.equal(await text(page, ".update .subtitle"), "Versione 2.5.0");
  assert.equal(await text(page, ".notes-heading"), "NOTE DI RILASCIO");
  assert.equal(await text(page, ".notes-text"), "Sincronizzazione più veloce.");
  assert.equal(await text(page, ".download-size"), "Dimensione download: 5.0 MB");
  assert.equal(await page.locator(".badge").count(), 0);
  await page.waitForTimeout(600);
  await shot(page, "09-update");
  await page.getByRole("button", { name: "Aggiorna dopo" }).click();
  await page.getByText("Installa Quaderno").waitFor();
  await page.context().close();

  const mandatory = { ...offer, notes: "", size: 0, mandatory: true };
  page = await openPage({ ...base(), check_update: { value: mandatory }, apply_update: [{ reject: "Firma dell'aggiornamento non valida" }, { hold: true }] });
  await page.getByText("Aggiornamento obbligatorio — impossibile saltare").waitFor();
  assert.equal(await page.getByRole("button", { name: "Aggiorna dopo" }).count(), 0);
  assert.equal(await page.locator(".notes").count(), 0);
  assert.equal(await page.locator(".download-size").count(), 0);
  await page.getByRole("button", { name: "Aggiorna ora" }).click();
  await page.getByRole("alert").getByText("Firma dell'aggiornamento non valida").waitFor();
  await shot(page, "10-update-mandatory-error");
  await page.getByRole("button", { name: "Aggiorna ora" }).click();
  await page.getByText("Installazione in corso...").waitFor();
  assert.deepEqual(await calls(page, "apply_update"), [{ updateInfo: mandatory }, { updateInfo: mandatory }]);
  await emit(page, { percent: 60, currentFile: null, detail: "Download in corso..." });
  await page.getByText("Download in corso...").waitFor();
  await shot(page, "11-update-progress");
  await settle(page, "apply_update", true, null);
  await page.getByText("Installazione completata!").waitFor();
  await page.getByRole("button", { name: "Chiudi senza avviare" }).click();
  await page.waitForFunction(() => window.__mock.calls.some((c) => c.name === "plugin:window|close"));
  assert.equal((await calls(page, "launch_app")).length, 0);
  await page.context().close();
});

await check("uninstallation, mail mark and window controls", async () => {
  const mail = { ...theme, productId: "posta", productName: "Quenmar WebMAIL" };
  const page = await openPage({ ...base(), get_theme: { value: mail }, start_uninstall: [{ reject: "Failed to remove files: busy" }, { value: null }],
    "plugin:window|minimize": { value: null }, "plugin:window|toggle_maximize": { value: null }, "plugin:window|is_maximized": [{ value: false }, { value: true }] }, "?mode=uninstall");
  await page.getByText("Disinstalla Quenmar WebMAIL").waitFor();
  assert.equal(await text(page, ".warning"), "Stai per rimuovere Quenmar WebMAIL dal tuo computer. Tutti i file del programma verranno eliminati dalla cartella di installazione.");
  assert.equal((await calls(page, "check_update")).length, 0);
  assert.equal(await page.getByRole("img", { name: "Quenmar Webmail" }).count(), 1);
  const box = page.getByRole("checkbox", { name: "Rimuovi anche i dati utente (password salvate, config)" });
  assert.equal(await box.getAttribute("aria-checked"), "false");
  await page.waitForTimeout(900);
  await shot(page, "12-uninstall");
  await page.getByRole("button", { name: "Disinstalla", exact: true }).click();
  await page.getByRole("alert").getByText("Failed to remove files: busy").waitFor();
  // Title bar: minimise, maximise reads the state again and relabels the button.
  await page.getByRole("button", { name: "Riduci a icona" }).click();
  await page.getByRole("button", { name: "Schermo intero / Ingrandisci" }).click();
  await page.getByRole("button", { name: "Ripristina" }).waitFor();
  assert.equal((await calls(page, "plugin:window|minimize")).length, 1);
  assert.equal((await calls(page, "plugin:window|toggle_maximize")).length, 1);
  await page.locator(".titlebar-drag").dispatchEvent("mousedown", { button: 0, detail: 1 });
  await page.waitForFunction(() => window.__mock.calls.some((c) => c.name === "plugin:window|start_dragging"));
  await box.click();
  await page.getByRole("button", { name: "Disinstalla", exact: true }).click();
  await page.waitForFunction(() => window.__mock.calls.some((c) => c.name === "plugin:window|close"));
  assert.deepEqual(await calls(page, "start_uninstall"), [{ removeUserData: false }, { removeUserData: true }]);
  await page.context().close();
  const again = await openPage({ ...base(), get_theme: { value: mail } }, "?mode=uninstall");
  await again.getByRole("button", { name: "Annulla" }).click();
  await again.getByText("Installa Quenmar WebMAIL").waitFor();
  assert.equal((await calls(again, "start_uninstall")).length, 0);
  await again.context().close();
});

await check("the left panel's dots, shade and grain come from one canvas that follows the panel", async () => {
  const page = await openPage(base());
  await page.getByText("Installa Quaderno").waitFor();
  await page.waitForFunction(() => document.querySelector(".left-panel").classList.contains("still-drawn"));
  const still = () => page.evaluate(() => {
    const panel = document.querySelector(".left-panel");
    const canvas = panel.querySelector(".lp-still");
    const alpha = (x, y) => canvas.getContext("2d").getImageData(x, y, 1, 1).data[3];
    const shown = (selector) => getComputedStyle(panel.querySelector(selector)).display !== "none";
    return {
      panel: [panel.clientWidth, panel.clientHeight], canvas: [canvas.width, canvas.height],
      layers: [".lp-dots", ".lp-shade", ".lp-grain", ".lp-still"].map(shown),
      // a dot's middle, between four dots, and the bottom row in the shade
      dot: alpha(14 + 28 * 3, 14 + 28 * 2), between: alpha(28 * 3, 28 * 2), bottom: alpha(50, canvas.height - 1),
    };
  });
  const small = await still();
  assert.deepEqual(small.canvas, small.panel, JSON.stringify(small));
  assert.deepEqual(small.layers, [false, false, false, true], JSON.stringify(small));
  assert.ok(small.dot >= 17 && small.between < 17 && small.bottom > 140, JSON.stringify(small));
  await page.setViewportSize({ width: 1200, height: 760 });
  await page.waitForFunction(() => {
    const panel = document.querySelector(".left-panel");
    const canvas = panel.querySelector(".lp-still");
    return canvas.width === panel.clientWidth && canvas.height === panel.clientHeight;
  });
  const large = await still();
  assert.ok(large.panel[0] > small.panel[0] && large.panel[1] === 760, JSON.stringify(large));
  assert.ok(large.dot >= 17 && large.between < 17 && large.bottom > 140, JSON.stringify(large));
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

await check("with reduced motion nothing moves and every decoration shows at full strength", async () => {
  const page = await openPage(base(), "", { reducedMotion: "reduce" });
  await page.getByText("Installa Quaderno").waitFor();
  await page.waitForTimeout(1500);
  const seen = await page.evaluate(() => ({
    animations: document.getAnimations().map((a) => a.animationName ?? "?"),
    opacity: [".lp-watermark", ".card", ".product-name"].map((s) => getComputedStyle(document.querySelector(s)).opacity),
  }));
  assert.deepEqual(seen, { animations: [], opacity: ["1", "1", "1"] });
  await page.context().close();
});

await browser.close();
console.log(`${passed} passed, ${failures} failed`);
process.exit(failures ? 1 : 0);
