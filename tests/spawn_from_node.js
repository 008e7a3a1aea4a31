// Runs the tool as a Node.js program runs a child with piped standard streams
// (socket pairs, from libuv), writes a JPEG into its standard input as the
// source, and checks the exit status and the output file's bytes.
//   node spawn_from_node.js JPEG EXPECTED OUTPUT COMMAND [WORDS...]
// The tool's standard output and error are passed on; the exit status is 0
// when everything matched, else 1 with the differences on standard error.
'use strict';
const { spawn } = require('child_process');
const fs = require('fs');

const [jpeg, expected, output, ...command] = process.argv.slice(2);
const tool = spawn(command[0], [...command.slice(1), '/dev/stdin', output],
                   { stdio: ['pipe', 'pipe', 'pipe'] });
const out = [];
const err = [];
tool.stdout.on('data', (chunk) => out.push(chunk));
tool.stderr.on('data', (chunk) => err.push(chunk));
// A tool that ends before reading everything shows in its status, not here.
tool.stdin.on('error', () => {});
tool.stdin.end(fs.readFileSync(jpeg));

tool.on('close', (status, signal) => {
  process.stdout.write(Buffer.concat(out));
  process.stderr.write(Buffer.concat(err));
  const failures = [];
  if (status !== 0) failures.push(`exit status: have ${status} (signal ${signal}), want 0`);
  const want = fs.readFileSync(expected);
  if (!fs.existsSync(output)) {
    failures.push(`no output file ${output}`);
  } else {
    const have = fs.readFileSync(output);
    if (!have.equals(want))
      failures.push(`output file: have ${have.length} bytes, want the ${want.length} expected`);
  }
  for (const failure of failures) process.stderr.write(`spawn_from_node: ${failure}\n`);
  process.exitCode = failures.length ? 1 : 0;
});
