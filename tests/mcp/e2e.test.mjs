// End to end with real processes: a headless host on the synthetic display, a headless viewer with its
// local bridge, and `brivantale mcp` driven by the SDK client. Loopback only (--lan-only).
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { once } from "node:events";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { brivantaleExe, connectClient, makeTempDir, within } from "./helpers.mjs";

const CALL = { timeout: 30_000 };
const START = 60_000;  // start-up bound for sanitizer builds on a busy machine

// Host and viewer are scenery here: their own tests check how they end. A sanitizer build's leak scan
// at their exit would only add seconds to every stop.
const SCENERY_ENV = { ASAN_OPTIONS: [process.env.ASAN_OPTIONS, "detect_leaks=0"].filter(Boolean).join(":") };

// A child whose output is watched for a text; `waitFor` is bounded.
class Child {
  constructor(args, env = {}) {
    this.out = "";
    this.err = "";
    this.proc = spawn(brivantaleExe(), args, {
      env: { ...process.env, ...SCENERY_ENV, ...env },
      stdio: ["ignore", "pipe", "pipe"],
    });
    this.exited = once(this.proc, "exit");
    this.proc.stdout.on("data", (c) => { this.out += c; this.#check(); });
    this.proc.stderr.on("data", (c) => { this.err += c; this.#check(); });
    this.waiters = [];
  }

  #check() {
    this.waiters = this.waiters.filter(({ re, resolve }) => {
      const m = (this.out + "\n" + this.err).match(re);
      if (m) resolve(m);
      return !m;
    });
  }

  waitFor(re, ms, what) {
    const found = new Promise((resolve) => { this.waiters.push({ re, resolve }); this.#check(); });
    return within(ms, found, `${what} (stdout: ${JSON.stringify(this.out)}, stderr: ${JSON.stringify(this.err)})`);
  }

  async stop(signal = "SIGINT") {
    if (this.proc.exitCode !== null || this.proc.signalCode !== null) return;
    this.proc.kill(signal);
    try {
      await within(10_000, this.exited, "exit after " + signal);
    } catch {
      this.proc.kill("SIGKILL");
      await this.exited;
    }
  }
}

function textOf(result) {
  return result.content.find((item) => item.type === "text").text;
}

// The structured part of a status result: the pretty JSON after the message line.
function statusData(result) {
  const text = textOf(result);
  return JSON.parse(text.slice(text.indexOf("\n") + 1));
}

async function until(what, ms, probe) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`${what}: not within ${ms} ms`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

let dir, host, code;
const children = [];

before(async () => {
  dir = makeTempDir();
  host = new Child(["--lan-only", "host", "--synthetic", "--auto-accept", "--permission", "control"],
                   { BRIVANTALE_CODE_URL: "off" });
  children.push(host);
  [, code] = await host.waitFor(/^CODE: (BRIV-\S+)$/m, START, "the host's code");
});

after(async () => {
  for (const child of children.reverse()) await child.stop();
  fs.rmSync(dir, { recursive: true, force: true });
});

async function startViewer(aiMode, bridgeFile) {
  const viewer = new Child(["--lan-only", "join", code, "--headless", "--ai-mode", aiMode],
                           { BRIVANTALE_BRIDGE_FILE: bridgeFile });
  children.push(viewer);
  await viewer.waitFor(/Local AI bridge ready/, START, "the viewer's banner");
  return viewer;
}

test("status, screenshot, click, highlight through a live session; then the viewer leaves", async () => {
  const bridgeFile = path.join(dir, "bridge-auto.json");
  const viewer = await startViewer("auto", bridgeFile);
  const session = await connectClient(bridgeFile);
  try {
    const { client } = session;
    const ready = await until("a connected session with a frame", START, async () => {
      const status = await client.callTool({ name: "brivantale_status" }, undefined, CALL);
      assert.equal(status.isError, false, textOf(status));
      const data = statusData(status);
      return data.connected && data.frames_received > 0 ? data : null;
    });
    assert.equal(ready.ai_mode, "autonomous");
    assert.equal(ready.permission, "control");

    const shot = await client.callTool({ name: "brivantale_screenshot", arguments: {} }, undefined, CALL);
    assert.equal(shot.isError, false, textOf(shot));
    assert.equal(shot.content.length, 2);
    assert.equal(shot.content[0].type, "image");
    assert.equal(shot.content[0].mimeType, "image/png");
    const png = Buffer.from(shot.content[0].data, "base64");
    assert.equal(png.subarray(1, 4).toString("latin1"), "PNG");
    assert.equal(png.subarray(12, 16).toString("latin1"), "IHDR");
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [1280, 720]);

    const click = await client.callTool(
      { name: "brivantale_click", arguments: { x: 0.5, y: 0.5, normalized: true, agent: "e2e" } }, undefined, CALL);
    assert.equal(click.isError, false, textOf(click));
    // The host audits the click and sends the entry back; the status tool shows it.
    const entry = await until("the host's audit entry for the click", START, async () => {
      const status = await client.callTool({ name: "brivantale_status" }, undefined, CALL);
      return statusData(status).recent_audit.find((e) => e.summary === "Clicked (50%, 50%)");
    });
    assert.equal(entry.blocked, false);
    assert.deepEqual(entry.actor, { kind: "ai", agent: "e2e" });

    const highlight = await client.callTool(
      { name: "brivantale_highlight", arguments: { x: 0.25, y: 0.25, w: 0.1, h: 0.1, normalized: true, label: "Here" } },
      undefined, CALL);
    assert.equal(highlight.isError, false, textOf(highlight));

    // After Ctrl+C the viewer removes its discovery file: the next call finds no session.
    await viewer.stop("SIGINT");
    assert.equal(fs.existsSync(bridgeFile), false);
    const gone = await client.callTool({ name: "brivantale_status" }, undefined, CALL);
    assert.equal(gone.isError, true);
    assert.ok(textOf(gone).startsWith(
      `No active Brivantale viewer session found (expected ${bridgeFile}). Connect to a remote screen first.: `), textOf(gone));
  } finally {
    await session.client.close();
  }
  assert.deepEqual(session.errors.map(String), []);
  assert.equal(session.stderr, "");
});

test("with the AI mode off a click is refused", async () => {
  const bridgeFile = path.join(dir, "bridge-off.json");
  const viewer = await startViewer("off", bridgeFile);
  const session = await connectClient(bridgeFile);
  try {
    const click = await session.client.callTool(
      { name: "brivantale_click", arguments: { x: 0.5, y: 0.5, normalized: true } }, undefined, CALL);
    assert.deepEqual(click, { content: [{ type: "text", text: "AI bridge is currently Off in Brivantale" }], isError: true });
  } finally {
    await session.client.close();
    await viewer.stop("SIGINT");
  }
});
