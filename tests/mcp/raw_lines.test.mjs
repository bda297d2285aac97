// `brivantale mcp` fed exact bytes through pipes: which lines are answered, with what, and how the
// process ends. Also `brivantale mcp-config`.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { brivantaleExe, makeTempDir, runRaw } from "./helpers.mjs";

const INIT_RESULT =
  '{"capabilities":{"tools":{}},"protocolVersion":"2024-11-05","serverInfo":{"name":"brivantale","version":"6"}}';

test("exact lines in, exact lines out, exit 0 at the end of input", async () => {
  const dir = makeTempDir();
  const cases = [
    ['{"jsonrpc":"2.0","id":1,"method":"ping"}\n', '{"id":1,"jsonrpc":"2.0","result":{}}'],
    ['{"jsonrpc":"2.0","id":2,"method":"initialize","params":{"protocolVersion":"1999-01-01","capabilities":{}}}\n',
     `{"id":2,"jsonrpc":"2.0","result":${INIT_RESULT}}`],
    ['{"jsonrpc":"2.0","id":{"b":[1,{"d":2,"c":3}],"a":"x"},"method":"ping"}\n',
     '{"id":{"a":"x","b":[1,{"c":3,"d":2}]},"jsonrpc":"2.0","result":{}}'],
    ['{"jsonrpc":"2.0","id":"s-1","method":"ping"}\n', '{"id":"s-1","jsonrpc":"2.0","result":{}}'],
    ["garbage\n", null],  // checked below: a parse error with a null id
    ['[{"jsonrpc":"2.0","id":1,"method":"ping"}]\n', undefined],
    ["\n", undefined],
    [" \t  \n", undefined],
    ["\u3000\u00a0\u2003\r\n", undefined],
    ['{"jsonrpc":"2.0","method":"notifications/initialized"}\n', undefined],
    ['{"jsonrpc":"2.0","method":"tools/call","params":{"name":"brivantale_status"}}\n', undefined],
    ['{"jsonrpc":"2.0","id":null,"method":"nope"}\n',
     '{"error":{"code":-32601,"message":"Method not found: nope"},"id":null,"jsonrpc":"2.0"}'],
    ['{"jsonrpc":"2.0","id":3}\n', '{"error":{"code":-32601,"message":"Method not found: "},"id":3,"jsonrpc":"2.0"}'],
    ['{"jsonrpc":"2.0","id":4,"method":"tools/call"}\n',
     `{"id":4,"jsonrpc":"2.0","result":{"content":[{"text":"unknown MCP tool ''","type":"text"}],"isError":true}}`],
    ['{"jsonrpc":"2.0","id":5,"method":"ping"}\r\n', '{"id":5,"jsonrpc":"2.0","result":{}}'],
    ['{"jsonrpc":"2.0","id":6,"method":"ping"}', '{"id":6,"jsonrpc":"2.0","result":{}}'],  // last line, no line feed
  ];
  const input = cases.map(([line]) => line).join("");
  const run = await runRaw(["mcp"], input, { env: { BRIVANTALE_BRIDGE_FILE: path.join(dir, "none.json") } });
  fs.rmSync(dir, { recursive: true, force: true });
  assert.equal(run.stderr, "");
  assert.equal(run.code, 0);
  assert.ok(run.stdout.endsWith("\n"));
  const lines = run.stdout.slice(0, -1).split("\n");
  const expected = cases.filter(([, reply]) => reply !== undefined).map(([, reply]) => reply);
  assert.equal(lines.length, expected.length, run.stdout);
  lines.forEach((line, i) => {
    if (expected[i] === null) {
      const reply = JSON.parse(line);
      assert.deepEqual(Object.keys(reply), ["error", "id", "jsonrpc"]);
      assert.equal(reply.id, null);
      assert.equal(reply.error.code, -32700);
      assert.match(reply.error.message, /^Parse error: ./);
    } else {
      assert.equal(line, expected[i]);
    }
  });
});

test("nesting deeper than the reader's limit is a parse error, and the server goes on", async () => {
  const deep = "[".repeat(200000) + "]".repeat(200000);
  const run = await runRaw(["mcp"], `{"id":1,"method":"ping","params":${deep}}\n{"id":2,"method":"ping"}\n`);
  assert.equal(run.code, 0);
  assert.equal(run.stderr, "");
  const [first, second, rest] = run.stdout.split("\n");
  const reply = JSON.parse(first);
  assert.equal(reply.id, null);
  assert.equal(reply.error.code, -32700);
  assert.match(reply.error.message, /^Parse error: recursion limit exceeded/);
  assert.equal(second, '{"id":2,"jsonrpc":"2.0","result":{}}');
  assert.equal(rest, "");
});

test("invalid UTF-8 ends the server with an error and exit 1", async () => {
  const input = Buffer.concat([
    Buffer.from('{"id":1,"method":"ping"}\n{"id":2,"method":"'),
    Buffer.from([0xff]),
    Buffer.from('"}\n{"id":3,"method":"ping"}\n'),
  ]);
  const run = await runRaw(["mcp"], input);
  assert.equal(run.code, 1);
  assert.equal(run.stdout, '{"id":1,"jsonrpc":"2.0","result":{}}\n');
  assert.equal(run.stderr, "Error: stream did not contain valid UTF-8\n");
});

test("an agent that went away: the write fails, exit 1, no signal", async () => {
  const run = await runRaw(["mcp"], '{"id":1,"method":"ping"}\n', { closeStdout: true });
  assert.equal(run.signal, null);
  assert.equal(run.code, 1);
  assert.match(run.stderr, /^Error: /);
});

test("mcp-config prints the configuration with this executable's path", async () => {
  const run = await runRaw(["mcp-config"], "");
  assert.equal(run.code, 0);
  assert.equal(run.stderr, "");
  const exe = fs.realpathSync(brivantaleExe());
  assert.equal(run.stdout, [
    "{",
    '  "mcpServers": {',
    '    "brivantale": {',
    '      "args": [',
    '        "mcp"',
    "      ],",
    `      "command": ${JSON.stringify(exe)}`,
    "    }",
    "  }",
    "}",
    "",
  ].join("\n"));
});
