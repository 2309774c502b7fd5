// Converts every document of a corpus (a JSON array of HTML texts) with turndown's default settings and
// prints {"bytes": ..., "seconds": ..., "mb_per_s": ...} for the fastest of the timed rounds.
import { readFileSync } from "node:fs";
import TurndownService from "turndown";

const [corpusPath, roundsArg] = process.argv.slice(2);
const docs = JSON.parse(readFileSync(corpusPath, "utf8"));
const rounds = Number(roundsArg ?? 3);
const service = new TurndownService();
const bytes = docs.reduce((n, d) => n + Buffer.byteLength(d, "utf8"), 0);

let sink = 0;
for (const d of docs.slice(0, 20)) sink += service.turndown(d).length;  // warm-up
let best = Infinity;
for (let r = 0; r < rounds; r++) {
  const start = process.hrtime.bigint();
  for (const d of docs) sink += service.turndown(d).length;
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  best = Math.min(best, seconds);
}
console.log(JSON.stringify({ bytes, seconds: best, mb_per_s: bytes / 1e6 / best, sink }));
