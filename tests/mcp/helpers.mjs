// Shared pieces of the MCP server tests: the built executable, a fake bridge that records request lines
// and answers canned replies, an SDK client on `brivantale mcp`, and a raw child process with bounded
// waits. Every wait here has a deadline, so a hung server fails the test in seconds.
import { spawn } from "node:child_process";
import { once } from "node:events";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport, getDefaultEnvironment } from "@modelcontextprotocol/sdk/client/stdio.js";

export const here = path.dirname(fileURLToPath(import.meta.url));

export function brivantaleExe() {
  const exe = process.env.BRV_BRIVANTALE_EXE;
  if (!exe) throw new Error("BRV_BRIVANTALE_EXE is not set (run these tests through ctest)");
  return exe;
}

// The fourteen tools exactly as agents must see them (shared with the C++ golden test).
export function goldenTools() {
  const text = fs.readFileSync(path.join(here, "..", "data", "mcp_tools.jsonl"), "utf8");
  return text.trim().split("\n").map((line) => JSON.parse(line));
}

export function makeTempDir() {
  return fs.mkdtempSync(path.join(os.tmpdir(), "brv-mcp-test-"));
}

// A promise that rejects after `ms` unless `promise` settles first.
export function within(ms, promise, what) {
  let timer;
  const deadline = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: no outcome within ${ms} ms`)), ms);
  });
  return Promise.race([promise, deadline]).finally(() => clearTimeout(timer));
}

// A bridge stand-in on 127.0.0.1: records every request line and answers `reply` (a line without its
// line feed), or closes without answering when `reply` is null. `hold` may delay the answer. The client
// only trusts a file whose pid runs the program itself, so the file names an idle `brivantale mcp`
// (waiting on its input) as the viewer.
export class FakeBridge {
  constructor() {
    this.requests = [];
    this.reply = '{"ok":true}';
    this.hold = null;  // a promise to wait for before answering
    this.onRequest = null;
    this.onClose = null;  // called with the request line (or null) of each connection that closes
    this.server = net.createServer((socket) => this.#serve(socket));
    this.viewer = null;
  }

  async start(discoveryPath, token = "T") {
    this.viewer = spawn(brivantaleExe(), ["mcp"], { stdio: ["pipe", "ignore", "ignore"] });
    await within(10_000, once(this.viewer, "spawn"), "the stand-in viewer's start");
    this.server.listen(0, "127.0.0.1");
    await once(this.server, "listening");
    const { port } = this.server.address();
    const record = { addr: `127.0.0.1:${port}`, token, pid: this.viewer.pid };
    fs.writeFileSync(discoveryPath, JSON.stringify(record, null, 2), { mode: 0o600 });
  }

  async stop() {
    this.server.close();
    this.viewer?.kill("SIGKILL");
  }

  #serve(socket) {
    let buffered = "";
    let line = null;
    socket.setEncoding("utf8");
    socket.on("close", () => this.onClose?.(line));
    socket.on("data", async (chunk) => {
      buffered += chunk;
      const end = buffered.indexOf("\n");
      if (end < 0) return;
      line = buffered.slice(0, end);
      buffered = buffered.slice(end + 1);
      this.requests.push(line);
      this.onRequest?.(line);
      if (this.hold) await this.hold;
      if (this.reply === null) {
        socket.end();
      } else {
        socket.end(this.reply + "\n");
      }
    });
    socket.on("error", () => {});
  }
}

// An SDK client connected to `brivantale mcp` with BRIVANTALE_BRIDGE_FILE passed explicitly (the SDK
// passes only a few variables by default). Records transport errors, raw incoming messages and stderr.
export async function connectClient(bridgeFile) {
  const transport = new StdioClientTransport({
    command: brivantaleExe(),
    args: ["mcp"],
    env: { ...getDefaultEnvironment(), BRIVANTALE_BRIDGE_FILE: bridgeFile },
    stderr: "pipe",
  });
  const session = { transport, errors: [], incoming: [], outgoing: [], stderr: "" };
  transport.stderr.on("data", (chunk) => (session.stderr += chunk));
  // Sees every message the server sends, as parsed by the transport, before the client does.
  let handler;
  Object.defineProperty(transport, "onmessage", {
    configurable: true,
    set(h) { handler = h; },
    get() { return handler && ((message, extra) => { session.incoming.push(message); handler(message, extra); }); },
  });
  // And every message the client sends.
  const send = transport.send.bind(transport);
  transport.send = (message, options) => { session.outgoing.push(message); return send(message, options); };
  const client = new Client({ name: "brivantale-test", version: "1.0.0" });
  client.onerror = (error) => session.errors.push(error);
  await within(10_000, client.connect(transport), "connect");
  session.client = client;
  return session;
}

// The executable as a plain child process: write `input`, end standard input, collect both streams
// and the exit. Killed when `deadlineMs` passes first.
export async function runRaw(args, input, { env = {}, deadlineMs = 10_000, closeStdout = false } = {}) {
  const child = spawn(brivantaleExe(), args, { env: { ...process.env, ...env }, stdio: ["pipe", "pipe", "pipe"] });
  let stdout = Buffer.alloc(0);
  let stderr = "";
  if (closeStdout) {
    child.stdout.destroy();
  } else {
    child.stdout.on("data", (c) => (stdout = Buffer.concat([stdout, c])));
  }
  child.stderr.on("data", (c) => (stderr += c));
  child.stdin.on("error", () => {});
  const exited = once(child, "close");
  if (closeStdout) {
    // Let the pipe's read end close before the server writes its first reply.
    await new Promise((resolve) => setImmediate(resolve));
  }
  child.stdin.end(input);
  const timer = setTimeout(() => child.kill("SIGKILL"), deadlineMs);
  const [code, signal] = await exited;
  clearTimeout(timer);
  return { code, signal, stdout: stdout.toString("utf8"), stderr };
}
