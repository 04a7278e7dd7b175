// Dictation in the real window: the speech settings install the Parakeet model from a loopback
// server standing in for its publisher, a recording from a file microphone (an ALSA file PCM in
// the test's HOME) is transcribed by a tiny model and typed into the active terminal, the history
// types it again, push-to-talk follows real key presses and releases (xdotool), and a fresh data
// folder reports the missing whisper program.
import { execFileSync } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { assert, root, tempDir, test } from "./harness.mjs";
import { expectOnScreen, saveShot, screenshotOf } from "./screen.mjs";
import { click } from "./spaces.support.mjs";
import { waitForText, withTerminalApp } from "./terminal.support.mjs";

const MODEL = "parakeet-tdt-0.6b-v3-int8";
const ARCHIVE = "parakeet-v3-int8.tar.gz";
const overlay = "[data-slot=dictation-overlay]";
const appFolder = (dataHome) => path.join(dataHome, "com.orlo.brivane-desktop");

/** 16 kHz mono 16-bit audio: a second of tone the tiny model hears as speech, then silence. */
function writeVoice(file) {
  const rate = 16000;
  const samples = new Int16Array(rate * 2);
  for (let i = 0; i < rate; i++) samples[i] = Math.round(12000 * Math.sin((2 * Math.PI * 440 * i) / rate));
  fs.writeFileSync(file, Buffer.from(samples.buffer));
}

/** A HOME whose default ALSA capture device plays the raw file (the file PCM, 16 kHz mono). */
function prepareMicrophone(home, scratch) {
  const raw = path.join(scratch, "voice.raw");
  writeVoice(raw);
  fs.writeFileSync(
    path.join(home, ".asoundrc"),
    `pcm.filemic {
  type plug
  slave {
    pcm { type file; slave.pcm "null"; file "/dev/null"; infile "${raw}"; format "raw" }
    rate 16000
    channels 1
    format S16_LE
  }
}
pcm.!default filemic
`,
  );
}

/**
 * The tiny model folder (named as the installed model) and its archive as the publisher serves it.
 * The archive carries 6 MiB of noise besides the model, so that its download lasts long enough
 * for the progress to be seen.
 */
function buildModel(scratch) {
  const staging = path.join(scratch, "model-src");
  const dir = path.join(staging, MODEL);
  fs.mkdirSync(dir, { recursive: true });
  execFileSync("/usr/bin/python3", [path.join(root, "tests/capture/make_parakeet_model.py"), dir, "--kind", "energy"], { stdio: "inherit" });
  fs.writeFileSync(path.join(dir, "padding.bin"), crypto.randomBytes(6 * 1024 * 1024));
  const archive = path.join(scratch, ARCHIVE);
  execFileSync("tar", ["-czf", archive, "-C", staging, MODEL]);
  return { dir, archive };
}

/** Serves the archive in twenty slow pieces with its length announced, so the progress shows. */
async function startPublisher(archive) {
  const body = fs.readFileSync(archive);
  const server = http.createServer(async (req, res) => {
    if (req.url !== `/${ARCHIVE}`) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "Content-Length": body.length, "Content-Type": "application/gzip" });
    const piece = Math.ceil(body.length / 20);
    for (let at = 0; at < body.length; at += piece) {
      res.write(body.subarray(at, at + piece));
      await new Promise((r) => setTimeout(r, 750));
    }
    res.end();
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return { url: `http://127.0.0.1:${server.address().port}/${ARCHIVE}`, size: body.length, close: () => new Promise((r) => server.close(r)) };
}

function writeSources(scratch, publisher, archive) {
  const file = path.join(scratch, "stt-sources.json");
  const sha256 = crypto.createHash("sha256").update(fs.readFileSync(archive)).digest("hex");
  fs.writeFileSync(file, JSON.stringify({ [ARCHIVE]: { url: publisher.url, size: publisher.size, sha256 } }));
  return file;
}

/** Keeps a picture of the element for anyone to look at after the run. */
const keepShot = async (app, selector, name) => saveShot(await screenshotOf(app, selector), name);

async function openSpeechSettings(app) {
  await click(app, 'button[aria-label="Settings"]');
  await click(app, '//div[@role="dialog"]//nav//button[normalize-space(.)="Speech to Text"]');
  await (await app.browser.$("[data-slot=stt-settings]")).waitForExist({ timeout: 10000 });
}

async function closeDialog(app) {
  await app.browser.keys("Escape");
  await (await app.browser.$('[role="dialog"]')).waitForExist({ reverse: true, timeout: 5000 });
}

/** Records with the microphone button for a moment and stops. */
async function dictateWithButton(app) {
  await click(app, 'button[aria-label="Start listening"]');
  await expectOnScreen(app, overlay, /REC/, { name: "dictation-recording" });
  await keepShot(app, overlay, "dictation-recording");
  await new Promise((r) => setTimeout(r, 800));
  await click(app, 'button[aria-label="Stop listening"]');
}

test(
  "a fresh data folder reports the missing whisper program at the stop",
  () => {
    const scratch = tempDir("brivane-stt-");
    return withTerminalApp({ prepare: ({ home }) => prepareMicrophone(home, scratch) }, async (app) => {
      await dictateWithButton(app);
      // The capsule is at most 420 px wide: the start is on screen, the whole text in its tooltip.
      await expectOnScreen(app, overlay, /Whisper binary not found\. Open Settings/, { name: "dictation-whisper-missing" });
      await keepShot(app, overlay, "dictation-whisper-missing");
      const title = await (await app.browser.$(`${overlay} [role=alert] span[title]`)).getAttribute("title");
      assert(title === "Whisper binary not found. Open Settings and let it download automatically.", `banner ${title}`);
      fs.rmSync(scratch, { recursive: true, force: true });
    });
  },
  { timeoutMs: 180000 },
);

test(
  "the model installs from the settings, and dictation types into the active terminal and the history",
  async () => {
    const scratch = tempDir("brivane-stt-");
    const { archive } = buildModel(scratch);
    const publisher = await startPublisher(archive);
    const sources = writeSources(scratch, publisher, archive);
    const dataHome = path.join(scratch, "data");
    try {
      await withTerminalApp(
        { dataHome, args: ["--stt-sources", sources], prepare: ({ home }) => prepareMicrophone(home, scratch) },
        async (app) => {
          await openSpeechSettings(app);
          const section = "[data-slot=stt-settings]";
          await expectOnScreen(app, section, /Not installed/, { name: "stt-settings-before" });
          await click(app, '//button[normalize-space(.)="Download model"]');
          await expectOnScreen(app, section, /Downloading/, { name: "stt-settings-downloading" });
          await (await app.browser.$("[data-slot=download-progress]")).waitForExist({ timeout: 5000 });
          await expectOnScreen(app, section, /\d+\.\d MB \/ \d+\.\d MB/, { name: "stt-settings-sizes" });
          await keepShot(app, '[role="dialog"]', "stt-settings-downloading");
          await app.browser.waitUntil(async () => (await (await app.browser.$("//button[normalize-space(.)='Re-download']")).isExisting()), {
            timeout: 30000,
            timeoutMsg: "the download did not finish",
          });
          await expectOnScreen(app, section, /Ready/, { name: "stt-settings-ready" });
          await keepShot(app, '[role="dialog"]', "stt-settings-ready");
          await click(app, '//div[@role="dialog"]//button[normalize-space(.)="Save"]');
          // "Saved" shows for two seconds: found in the page, then kept as a picture.
          const saved = await app.browser.$('//div[@role="dialog"]//button[normalize-space(.)="Saved"]');
          await saved.waitForExist({ timeout: 5000, timeoutMsg: "the button did not say Saved" });
          await keepShot(app, '[role="dialog"]', "stt-settings-saved");
          // The other two pages of the section, as drawn.
          await click(app, '//div[@role="dialog"]//button[normalize-space(.)="Microphone"]');
          await expectOnScreen(app, section, /Input device[\s\S]*Default microphone/, { name: "stt-settings-microphone" });
          await keepShot(app, '[role="dialog"]', "stt-settings-microphone");
          await click(app, '//div[@role="dialog"]//button[normalize-space(.)="Controls"]');
          await expectOnScreen(app, section, /Language[\s\S]*Activation mode/, { name: "stt-settings-controls" });
          await keepShot(app, '[role="dialog"]', "stt-settings-controls");
          const config = JSON.parse(fs.readFileSync(path.join(appFolder(dataHome), "stt-config.json"), "utf8"));
          assert(config.engine_type === "parakeet", `engine_type ${config.engine_type}`);
          assert(config.model_path === path.join(appFolder(dataHome), "stt-model", MODEL), `model_path ${config.model_path}`);
          assert(fs.existsSync(path.join(config.model_path, "vocab.txt")), "the model folder holds the model");
          await closeDialog(app);

          await dictateWithButton(app);
          await waitForText(app, "pane-a", (t) => /speech\s*$/m.test(t), "the transcript in the terminal", 30000);
          await expectOnScreen(app, '[data-pane-id="pane-a"]', /speech/, { name: "dictation-in-terminal" });

          await click(app, 'button[aria-label="STT history"]');
          const popover = "[data-slot=stt-history-popover]";
          await expectOnScreen(app, popover, /speech.*\n?.*ago/s, { name: "dictation-history" });
          await keepShot(app, popover, "dictation-history");
          await click(app, `${popover} button[title="Click to insert into terminal"]`);
          await waitForText(app, "pane-a", (t) => /speechspeech\s*$/m.test(t), "the history entry typed again");
          await expectOnScreen(app, '[data-pane-id="pane-a"]', /speechspeech/, { name: "dictation-history-inserted" });
          await keepShot(app, '[data-slot="workspace-view"]', "dictation-history-inserted");
        },
      );
    } finally {
      await publisher.close();
      fs.rmSync(scratch, { recursive: true, force: true });
    }
  },
  { timeoutMs: 240000 },
);

/** Installs the tiny model into a new data folder with settings that name it; returns the data folder. */
function preinstall(scratch, mode) {
  const { dir } = buildModel(scratch);
  const dataHome = path.join(scratch, "data");
  const installed = path.join(appFolder(dataHome), "stt-model", MODEL);
  fs.mkdirSync(path.dirname(installed), { recursive: true });
  fs.cpSync(dir, installed, { recursive: true });
  const config = { model_path: installed, device_name: null, mode, shortcut_key: "CommandOrControl+Shift+Space", language: "auto", engine_type: "parakeet" };
  fs.writeFileSync(path.join(appFolder(dataHome), "stt-config.json"), JSON.stringify(config));
  return dataHome;
}

const SHORTCUT_KEYS = "ctrl+shift+space";
// The view reads the settings when it is created; give the grab a moment to be in place.
const grabSettles = () => new Promise((r) => setTimeout(r, 1500));

/** The text on the X clipboard, read the way another program would. */
function clipboardText() {
  return execFileSync("/usr/bin/python3", [
    "-c",
    "import gi; gi.require_version('Gtk','3.0'); from gi.repository import Gtk, Gdk; print(Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text() or '', end='')",
  ]).toString();
}

test(
  "push-to-talk records while the shortcut is held",
  async () => {
    const scratch = tempDir("brivane-stt-");
    const dataHome = preinstall(scratch, "ptt");
    try {
      await withTerminalApp({ dataHome, prepare: ({ home }) => prepareMicrophone(home, scratch) }, async (app) => {
        await grabSettles();
        execFileSync("xdotool", ["keydown", SHORTCUT_KEYS]);
        try {
          await expectOnScreen(app, overlay, /REC/, { name: "dictation-ptt-held" });
          await new Promise((r) => setTimeout(r, 800));
        } finally {
          execFileSync("xdotool", ["keyup", SHORTCUT_KEYS]);
        }
        await waitForText(app, "pane-a", (t) => /speech\s*$/m.test(t), "the push-to-talk transcript", 30000);
        await expectOnScreen(app, '[data-pane-id="pane-a"]', /speech/, { name: "dictation-ptt-terminal" });
      });
    } finally {
      fs.rmSync(scratch, { recursive: true, force: true });
    }
  },
  { timeoutMs: 180000 },
);

test(
  "without an active terminal the transcript of a shortcut stop goes to the clipboard",
  async () => {
    const scratch = tempDir("brivane-stt-");
    const dataHome = preinstall(scratch, "toggle");
    const layout = { type: "split", id: "s", direction: "h", ratio: 0.5, first: { type: "terminal", id: "pane-a" }, second: { type: "terminal", id: "pane-b" } };
    try {
      await withTerminalApp({ dataHome, layout, prepare: ({ home }) => prepareMicrophone(home, scratch) }, async (app) => {
        // pane-a is the active pane; closing it leaves none active.
        await click(app, '[data-pane-id="pane-a"] button[title="Close"]');
        await (await app.browser.$('[data-pane-id="pane-a"]')).waitForExist({ reverse: true, timeout: 5000 });
        await grabSettles();
        execFileSync("xdotool", ["key", SHORTCUT_KEYS]);
        await expectOnScreen(app, overlay, /REC/, { name: "dictation-toggle-recording" });
        await new Promise((r) => setTimeout(r, 800));
        execFileSync("xdotool", ["key", SHORTCUT_KEYS]);
        await expectOnScreen(app, overlay, "No active terminal — transcript copied to clipboard.", { name: "dictation-copied" });
        await keepShot(app, overlay, "dictation-copied");
        assert(clipboardText() === "speech", `the clipboard holds ${JSON.stringify(clipboardText())}`);
      });
    } finally {
      fs.rmSync(scratch, { recursive: true, force: true });
    }
  },
  { timeoutMs: 180000 },
);
