// `brivantale mcp` as an agent meets it: the official MCP TypeScript SDK client over stdio, with a
// fake bridge written here standing in for the viewer.
import assert from "node:assert/strict";
import { once } from "node:events";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { EmptyResultSchema } from "@modelcontextprotocol/sdk/types.js";

import { FakeBridge, connectClient, goldenTools, makeTempDir, within } from "./helpers.mjs";

const CALL = { timeout: 10_000 };

describe("brivantale mcp with the SDK client", () => {
  let dir, bridgeFile, bridge, session;

  before(async () => {
    dir = makeTempDir();
    bridgeFile = path.join(dir, "bridge.json");
    bridge = new FakeBridge();
    await bridge.start(bridgeFile);
    session = await connectClient(bridgeFile);
  });

  after(async () => {
    // The SDK keeps the child in this field (the SDK version is pinned): closing ends its input, and the
    // server must then exit 0 by itself, before the SDK's SIGTERM after two seconds.
    const child = session.transport._process;
    const exited = once(child, "exit");
    await session.client.close();
    const [code, signal] = await within(5_000, exited, "the server's exit");
    assert.deepEqual({ code, signal }, { code: 0, signal: null });
    await bridge?.stop();
    fs.rmSync(dir, { recursive: true, force: true });
    // No transport error (a stray stdout line would be one) and nothing on stderr, in any case above.
    assert.deepEqual(session.errors.map(String), []);
    assert.equal(session.stderr, "");
  });

  test("handshake: server info, capabilities and the protocol version of the raw reply", async () => {
    assert.deepEqual(session.client.getServerVersion(), { name: "brivantale", version: "6" });
    assert.deepEqual(session.client.getServerCapabilities(), { tools: {} });
    const init = session.incoming.find((m) => m.id === 0);
    assert.deepEqual(init.result, {
      capabilities: { tools: {} },
      protocolVersion: "2024-11-05",
      serverInfo: { name: "brivantale", version: "6" },
    });
  });

  test("ping", async () => {
    assert.deepEqual(await session.client.ping(CALL), {});
  });

  test("the fourteen tools, deep-equal to the table, the same on every call", async () => {
    const golden = goldenTools();
    assert.equal(golden.length, 14);
    for (let i = 0; i < 2; ++i) {
      const { tools } = await session.client.listTools(undefined, CALL);
      assert.deepEqual(tools, golden);
    }
  });

  test("tool calls become the exact bridge request line", async () => {
    const cases = [
      ["brivantale_status", undefined, { tool: "status" }],
      ["brivantale_highlight", { x: 10, y: 20 },
       '{"tool":"highlight","x":10.0,"y":20.0,"w":120.0,"h":44.0,"label":"Look here","ttl_ms":5000,"normalized":false,"agent":"MCP"}'],
      ["brivantale_highlight", { x: 1, y: 2, ttl_ms: 2000.5 },
       '{"tool":"highlight","x":1.0,"y":2.0,"w":120.0,"h":44.0,"label":"Look here","ttl_ms":5000,"normalized":false,"agent":"MCP"}'],
      ["brivantale_highlight", { x: 1, y: 2, ttl_ms: 4294967297 },
       '{"tool":"highlight","x":1.0,"y":2.0,"w":120.0,"h":44.0,"label":"Look here","ttl_ms":1,"normalized":false,"agent":"MCP"}'],
      ["brivantale_scroll", { dx: 0.1 }, '{"tool":"scroll","dx":0.1,"dy":-3.0,"x":null,"y":null,"normalized":false,"agent":"MCP"}'],
      ["brivantale_screenshot", { max_width: 800.5, crop_x: 0 },
       '{"tool":"screenshot","crop_x":0,"crop_y":null,"crop_w":null,"crop_h":null,"max_width":null}'],
      ["brivantale_drag", { x1: 1, y1: 2, x2: 3, y2: 4, button: "middle", double: true },
       '{"tool":"drag","x1":1.0,"y1":2.0,"x2":3.0,"y2":4.0,"button":"middle","normalized":false,"reason":null,"agent":"MCP"}'],
      ["brivantale_click", { x: 0.5, y: 0.5, normalized: true, button: "Right", reason: "open", agent: "Claude" },
       '{"tool":"click","x":0.5,"y":0.5,"button":"left","double":false,"normalized":true,"reason":"open","agent":"Claude"}'],
      ["brivantale_clipboard_get", { agent: "x" }, { tool: "get_clipboard" }],
      ["brivantale_type", { text: "" }, '{"tool":"type_text","text":"","reason":null,"agent":"MCP"}'],
      ["brivantale_press_key", { combo: "Ctrl+C", agent: 5 }, '{"tool":"press_key","combo":"Ctrl+C","reason":null,"agent":"MCP"}'],
      ["brivantale_ask_user", { message: "Type your password" }, '{"tool":"ask_user","message":"Type your password","agent":"MCP"}'],
    ];
    bridge.reply = '{"ok":true,"message":"done"}';
    for (const [name, args, request] of cases) {
      bridge.requests = [];
      const result = await session.client.callTool({ name, arguments: args }, undefined, CALL);
      assert.deepEqual(result, { content: [{ type: "text", text: "done" }], isError: false }, name);
      assert.equal(bridge.requests.length, 1, name);
      const line = JSON.parse(bridge.requests[0]);
      assert.equal(line.token, "T");
      const expected = typeof request === "string" ? request : JSON.stringify(request);
      // The request as written inside the envelope, byte for byte.
      assert.equal(bridge.requests[0], `{"token":"T","request":${expected}}`, name);
    }
  });

  test("bridge replies become content and isError", async () => {
    const cases = [
      ['{"ok":true,"message":"Clicked"}', [{ type: "text", text: "Clicked" }], false],
      ['{"ok":true}', [{ type: "text", text: "ok" }], false],
      ['{"ok":false}', [{ type: "text", text: "error" }], true],
      ['{"ok":false,"message":"AI bridge is currently Off in Brivantale"}',
       [{ type: "text", text: "AI bridge is currently Off in Brivantale" }], true],
      ['{"ok":true,"data":{"z":[],"a":{"y":1.5,"b":{}}}}',
       [{ type: "text", text: '{\n  "a": {\n    "b": {},\n    "y": 1.5\n  },\n  "z": []\n}' }], false],
      ['{"ok":true,"message":"Status","data":{"phase":"connected"}}',
       [{ type: "text", text: 'Status\n{\n  "phase": "connected"\n}' }], false],
      ['{"ok":true,"message":"Captured","data":{"width":1280},"image_png_base64":"iVBORw0KGgo="}',
       [{ type: "image", data: "iVBORw0KGgo=", mimeType: "image/png" },
        { type: "text", text: 'Captured\n{\n  "width": 1280\n}' }], false],
    ];
    for (const [reply, content, isError] of cases) {
      bridge.reply = reply;
      const result = await session.client.callTool({ name: "brivantale_screenshot", arguments: {} }, undefined, CALL);
      assert.deepEqual(result, { content, isError }, reply);
    }
  });

  test("failures: refused mapping, closed bridge, no session", async () => {
    bridge.requests = [];
    const missingY = await session.client.callTool({ name: "brivantale_click", arguments: { x: 10 } }, undefined, CALL);
    assert.deepEqual(missingY, { content: [{ type: "text", text: "missing y" }], isError: true });
    const unknown = await session.client.callTool({ name: "Brivantale_click", arguments: {} }, undefined, CALL);
    assert.deepEqual(unknown, { content: [{ type: "text", text: "unknown MCP tool 'Brivantale_click'" }], isError: true });
    assert.deepEqual(bridge.requests, []);

    bridge.reply = null;
    const closed = await session.client.callTool({ name: "brivantale_status" }, undefined, CALL);
    assert.deepEqual(closed, { content: [{ type: "text", text: "Brivantale AI bridge closed connection" }], isError: true });

    // The discovery file is read afresh on every call: once it is gone there is no session.
    const saved = fs.readFileSync(bridgeFile);
    fs.rmSync(bridgeFile);
    try {
      const none = await session.client.callTool({ name: "brivantale_status" }, undefined, CALL);
      assert.equal(none.isError, true);
      assert.equal(none.content.length, 1);
      const prefix = `No active Brivantale viewer session found (expected ${bridgeFile}). Connect to a remote screen first.: `;
      assert.ok(none.content[0].text.startsWith(prefix), none.content[0].text);
      assert.ok(none.content[0].text.length > prefix.length);
      assert.deepEqual(await session.client.ping(CALL), {});
      assert.equal((await session.client.listTools(undefined, CALL)).tools.length, 14);
    } finally {
      fs.writeFileSync(bridgeFile, saved, { mode: 0o600 });
    }
  });

  test("an unknown method is a JSON-RPC error -32601", async () => {
    await assert.rejects(session.client.request({ method: "x/y" }, EmptyResultSchema, CALL), (error) => {
      assert.equal(error.code, -32601);
      assert.match(error.message, /Method not found: x\/y/);
      return true;
    });
  });

  test("while a tool call waits, a ping is answered at once and later calls keep their order", async () => {
    let release;
    bridge.hold = new Promise((resolve) => (release = resolve));
    bridge.reply = '{"ok":true,"message":"approved"}';
    const reached = new Promise((resolve) => (bridge.onRequest = resolve));
    const order = [];
    const first = session.client.callTool({ name: "brivantale_ask_user", arguments: { message: "Done?" } }, undefined, CALL)
      .then((r) => { order.push("first"); return r; });
    await within(10_000, reached, "the bridge request");
    bridge.onRequest = null;
    const second = session.client.callTool({ name: "brivantale_status" }, undefined, CALL)
      .then((r) => { order.push("second"); return r; });
    // The ping does not wait for the held call.
    assert.deepEqual(await within(5_000, session.client.ping(CALL), "the ping beside a waiting call"), {});
    assert.deepEqual(order, []);
    release();
    await within(10_000, Promise.all([first, second]), "the held call and the one behind it");
    assert.deepEqual(order, ["first", "second"]);
    bridge.hold = null;
  });

  // The SDK's default time-out is 60 s and ask_user may wait 120 s: a call the client gave up on must
  // not keep the server deaf. The client's time-out sends notifications/cancelled.
  test("a call the client gave up on gets no reply and frees the server at once", async () => {
    let release;
    bridge.hold = new Promise((resolve) => (release = resolve));
    bridge.reply = '{"ok":true,"message":"too late"}';
    const reached = new Promise((resolve) => (bridge.onRequest = resolve));
    const closed = new Promise((resolve) => (bridge.onClose = (line) => line?.includes("Cancelled?") && resolve()));
    try {
      const givenUp = session.client.callTool(
        { name: "brivantale_ask_user", arguments: { message: "Cancelled?" } }, undefined, { timeout: 1_000 });
      await within(10_000, reached, "the bridge request");
      bridge.onRequest = null;
      bridge.hold = null;  // later requests are answered at once
      await assert.rejects(within(10_000, givenUp, "the client's time-out"), (error) => {
        assert.equal(error.code, -32001);  // RequestTimeout
        return true;
      });
      // The server let the bridge connection go and answers the next messages at once.
      await within(5_000, closed, "the given-up call's bridge connection closing");
      assert.deepEqual(await within(5_000, session.client.ping(CALL), "the ping after the time-out"), {});
      bridge.reply = '{"ok":true,"message":"Connected"}';
      const status = await within(5_000, session.client.callTool({ name: "brivantale_status" }, undefined, CALL), "status");
      assert.deepEqual(status, { content: [{ type: "text", text: "Connected" }], isError: false });

      const call = session.outgoing.find((m) => m.method === "tools/call" && m.params?.arguments?.message === "Cancelled?");
      assert.ok(session.outgoing.some((m) => m.method === "notifications/cancelled" && m.params?.requestId === call.id));
      release();
      // One more round trip after the release: a reply to the given-up call would have come by now.
      assert.deepEqual(await within(5_000, session.client.ping(CALL), "the last ping"), {});
      assert.deepEqual(session.incoming.filter((m) => m.id === call.id), []);
    } finally {
      release();
      bridge.hold = null;
      bridge.onRequest = null;
      bridge.onClose = null;
    }
  });
});
