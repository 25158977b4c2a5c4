// Reading peers for the documents of http_peers.sh that the workbook peers
// (xlsx_peers.mjs) do not read:
//   node http_peers.mjs mammoth IN.docx   prints "read_ms 0 paragraphs"
// Packages resolve from tests/interop/node_modules (or PEERS_NODE_MODULES).
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const modules = process.env.PEERS_NODE_MODULES ?? path.join(here, '../../tests/interop/node_modules');
const require = createRequire(path.join(modules, '..', 'package.json'));

const [tool, input] = process.argv.slice(2);
if (tool !== 'mammoth') {
  console.error('usage: node http_peers.mjs mammoth IN.docx');
  process.exit(2);
}
const mammoth = require('mammoth');
const t0 = performance.now();
const result = await mammoth.convertToHtml({ path: input });
const readMs = performance.now() - t0;
const paragraphs = (result.value.match(/<p>/g) ?? []).length;
console.log(`${readMs.toFixed(1)} 0 ${paragraphs}`);
