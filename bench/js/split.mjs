// Runs the JavaScript RecursiveCharacterTextSplitter over a JSON job file and prints JSON.
//   node split.mjs JOB.json pieces   -> {"pieces": [[piece, ...] per case and text]}
//   node split.mjs JOB.json time N   -> {"seconds": best of N runs over all cases and texts}
// JOB.json: {"cases": [{"separators": [...], "chunk_size": n, "chunk_overlap": n, "texts": [...]}]}
import { readFileSync } from "node:fs";
import { RecursiveCharacterTextSplitter } from "@langchain/textsplitters";

const [job, mode = "pieces", repeat = "3"] = process.argv.slice(2);
const { cases } = JSON.parse(readFileSync(job, "utf8"));
const splitters = cases.map(
  (c) => new RecursiveCharacterTextSplitter({
    separators: c.separators, chunkSize: c.chunk_size, chunkOverlap: c.chunk_overlap,
  }),
);

async function runAll(collect) {
  const out = [];
  for (let i = 0; i < cases.length; i += 1) {
    for (const text of cases[i].texts) {
      const pieces = await splitters[i].splitText(text);
      if (collect) out.push(pieces);
    }
  }
  return out;
}

if (mode === "pieces") {
  process.stdout.write(JSON.stringify({ pieces: await runAll(true) }));
} else {
  let best = Infinity;
  for (let r = 0; r < Number(repeat); r += 1) {
    const t0 = process.hrtime.bigint();
    await runAll(false);
    best = Math.min(best, Number(process.hrtime.bigint() - t0) / 1e9);
  }
  process.stdout.write(JSON.stringify({ seconds: best }));
}
