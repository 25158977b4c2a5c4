// Evaluates a table of calls with @formulajs/formulajs for the calculation
// tests: argv[2] is a JSON file holding [{"fn": "STDEV.S", "args": [...]}, ...];
// prints one JSON array with a number per call, or the error's text.
import { readFileSync } from 'node:fs';
import * as formulajs from '@formulajs/formulajs';

const calls = JSON.parse(readFileSync(process.argv[2], 'utf8'));
const out = calls.map(({ fn, args }) => {
  let f = formulajs;
  for (const part of fn.split('.')) f = f?.[part];
  if (typeof f !== 'function') return `no function ${fn}`;
  try {
    const r = f(...args);
    return typeof r === 'number' && Number.isFinite(r) ? r : String(r);
  } catch (e) {
    return `threw ${e.message}`;
  }
});
process.stdout.write(JSON.stringify(out));
