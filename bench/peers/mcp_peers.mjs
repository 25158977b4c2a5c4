// Tool-call round trips through the MCP SDK's stdio client: ours
// (`tavro-server mcp`, the reading tool tavro_inspect_package) beside a peer,
// the SDK's own server answering with a package report made by JSZip and
// node's SHA-256, in one run.
//   node mcp_peers.mjs bench <tavro-server> <work_dir> [calls] [big_calls]
//   node mcp_peers.mjs peer-server        (the peer, spoken to on stdio)
// Packages resolve from tests/interop/node_modules (or PEERS_NODE_MODULES).
import { createRequire } from 'node:module';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const modules = process.env.PEERS_NODE_MODULES ?? path.join(here, '../../tests/interop/node_modules');
const require = createRequire(path.join(modules, '..', 'package.json'));
const sdk = (p) => import(pathToFileURL(path.join(modules, '@modelcontextprotocol/sdk/dist/esm', p)).href);
const ExcelJS = require('exceljs');
const JSZip = require('jszip');

// What tavro_inspect_package reports, made with JSZip: the digest, the
// entries with their sizes, the totals.
async function peerReport(file) {
  const bytes = fs.readFileSync(file);
  const zip = await JSZip.loadAsync(bytes);
  const entries = [];
  let total = 0;
  for (const [name, entry] of Object.entries(zip.files)) {
    if (entry.dir) continue;
    const size = entry._data.uncompressedSize;
    total += size;
    entries.push({ path: name, compressed_bytes: entry._data.compressedSize, uncompressed_bytes: size });
  }
  const sha256 = crypto.createHash('sha256').update(bytes).digest('hex');
  return { ok: true, path: file, sha256, size_bytes: bytes.length,
    inspection: { filename: path.basename(file), entry_count: entries.length, entries, sha256,
      total_compressed_bytes: bytes.length, total_uncompressed_bytes: total } };
}

async function peerServer() {
  const { Server } = await sdk('server/index.js');
  const { StdioServerTransport } = await sdk('server/stdio.js');
  const { ListToolsRequestSchema, CallToolRequestSchema } = await sdk('types.js');
  const server = new Server({ name: 'peer', version: '1.0.0' }, { capabilities: { tools: {} } });
  server.setRequestHandler(ListToolsRequestSchema, async () => ({ tools: [{ name: 'inspect_package',
    description: 'package report', inputSchema: { type: 'object', properties: { path: { type: 'string' } } } }] }));
  server.setRequestHandler(CallToolRequestSchema, async (req) => {
    const result = await peerReport(req.params.arguments.path);
    return { content: [{ type: 'text', text: JSON.stringify(result, null, 2) }], structuredContent: result, isError: false };
  });
  await server.connect(new StdioServerTransport());
}

async function makeWorkbooks(work) {
  const small = path.join(work, 'small.xlsx');
  const wb = new ExcelJS.Workbook();
  const ws = wb.addWorksheet('Dati');
  for (let r = 1; r <= 10; r++) ws.addRow([`Voce ${r}`, r, r * 1.5]);
  ws.getCell('D1').value = { formula: 'SUM(B1:B10)' };
  await wb.xlsx.writeFile(small);
  // 100,000 rows x 10 columns: five text and five number columns.
  const big = path.join(work, 'big.xlsx');
  if (!fs.existsSync(big)) {
    const writer = new ExcelJS.stream.xlsx.WorkbookWriter({ filename: big, useSharedStrings: true });
    const sheet = writer.addWorksheet('Foglio 1');
    for (let r = 0; r < 100000; r++) {
      sheet.addRow([`Nome ${r}`, `Citta ${r % 97}`, `Codice ${r * 7}`, `Stato ${r % 5}`, `Nota ${r % 13}`,
        r, r * 0.5, (r * 37) % 1000, r / 7, 1000000 - r]).commit();
    }
    sheet.commit();
    await writer.commit();
  }
  return { small, big };
}

function stats(latencies) {
  const sorted = [...latencies].sort((a, b) => a - b);
  const total = latencies.reduce((a, b) => a + b, 0);
  const pick = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { n: latencies.length, rps: latencies.length / (total / 1000), p50: pick(0.5), p99: pick(0.99), mean: total / latencies.length };
}

async function timeCalls(command, args, tool, file, calls) {
  const { Client } = await sdk('client/index.js');
  const { StdioClientTransport } = await sdk('client/stdio.js');
  const client = new Client({ name: 'bench', version: '1.0.0' });
  await client.connect(new StdioClientTransport({ command, args, stderr: 'inherit' }));
  const latencies = [];
  for (let i = 0; i < calls; i++) {
    const t0 = performance.now();
    const r = await client.callTool({ name: tool, arguments: { path: file } }, undefined, { timeout: 600000 });
    latencies.push(performance.now() - t0);
    if (r.isError) throw new Error(`${tool}: ${r.content[0].text}`);
  }
  await client.close();
  return stats(latencies);
}

async function bench(server, work, calls, bigCalls) {
  fs.mkdirSync(work, { recursive: true });
  const { small, big } = await makeWorkbooks(work);
  const peer = [process.execPath, [fileURLToPath(import.meta.url), 'peer-server'], 'inspect_package'];
  const ours = [server, ['mcp'], 'tavro_inspect_package'];
  const rows = [];
  for (const [label, file, n] of [['small', small, calls], ['100k x 10', big, bigCalls]]) {
    const a = await timeCalls(...ours, file, n);
    const b = await timeCalls(...peer, file, n);
    rows.push([label, a, b]);
  }
  const f = (x) => x.toFixed(2);
  console.log('workbook     calls  ours req/s  p50 ms  p99 ms | peer req/s  p50 ms  p99 ms | peer/ours time');
  for (const [label, a, b] of rows) {
    console.log(`${label.padEnd(11)} ${String(a.n).padStart(6)} ${f(a.rps).padStart(11)} ${f(a.p50).padStart(7)} ${f(a.p99).padStart(7)} |` +
      ` ${f(b.rps).padStart(10)} ${f(b.p50).padStart(7)} ${f(b.p99).padStart(7)} | ${f(b.mean / a.mean).padStart(8)}x`);
  }
}

const [mode, ...rest] = process.argv.slice(2);
if (mode === 'peer-server') await peerServer();
else if (mode === 'bench' && rest.length >= 2) await bench(rest[0], rest[1], Number(rest[2] ?? 10000), Number(rest[3] ?? 200));
else { console.error('usage: node mcp_peers.mjs bench <tavro-server> <work_dir> [calls] [big_calls]'); process.exit(2); }
