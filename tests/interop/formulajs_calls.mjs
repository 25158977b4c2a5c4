// Evaluates a list of @formulajs/formulajs calls for the calculation tests.
// Usage: node formulajs_calls.mjs calls.json
// calls.json is [{"fn": "PMT", "args": [0.05, 10, 1000]}, ...]; prints a JSON
// array with one entry per call: the number or text it returns, or
// {"error": "..."} when it fails or returns an error value.
import { readFileSync } from 'node:fs';
import * as formulajs from '@formulajs/formulajs';

const calls = JSON.parse(readFileSync(process.argv[2], 'utf8'));
const out = calls.map(({ fn, args }) => {
  try {
    const r = formulajs[fn](...args);
    if (r instanceof Error) return { error: r.message || String(r) };
    if (typeof r === 'number' && !Number.isFinite(r)) return { error: String(r) };
    if (r instanceof Date) {
      // formulajs builds dates in local time.
      const p = (n, w) => String(n).padStart(w, '0');
      return `${p(r.getFullYear(), 4)}-${p(r.getMonth() + 1, 2)}-${p(r.getDate(), 2)}`;
    }
    return r;
  } catch (e) {
    return { error: String(e) };
  }
});
process.stdout.write(JSON.stringify(out));
