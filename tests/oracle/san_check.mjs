#!/usr/bin/env node
// Checks S_Moves of real games against the SAN an independent chess library
// writes. For every game of the given folders, kelvast converts it with -e and
// the oracle of ../shared/tools replays it (its `replay`, as `oracle.mjs --san`
// prints it); where both replay the game, the two lists of half-moves must be
// equal. The oracle's answers are cached under the temporary folder, keyed by
// the oracle's version and each file's content; the games are replayed by
// several processes at once.
//
//   node san_check.mjs KELVAST ORACLE_DIR WORK_DIR CORPUS_DIR...
//
// Exits 0 when every game compared agrees, 1 when one differs, 77 (skipped)
// when the oracle is not there or no game was compared.
import { execFile, execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { chmodSync, cpSync, existsSync, mkdirSync, readFileSync, readdirSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { availableParallelism, tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { promisify } from 'node:util';

const SKIPPED = 77;
const REFUSED = '\0refused\n';
const run = promisify(execFile);
const sha256 = (...parts) => parts.reduce((h, p) => h.update(p), createHash('sha256')).digest('hex');

// A helper process: replays FILE... with the oracle and writes each answer to CACHE.
if (process.argv[2] === '--expect') {
  const [home, cache, ...files] = process.argv.slice(3);
  const { replay } = await import(pathToFileURL(join(home, 'oracle.mjs')).href);
  for (const file of files) {
    const text = readFileSync(file);
    let answer = REFUSED;
    try {
      answer = replay(text.toString('latin1'), { game: 1, limit: 1000.0, withBoards: false }).sans.map((m) => `${m}\n`).join('');
    } catch {}
    // Written whole and then renamed, so that an interrupted run leaves no half entry.
    const entry = join(cache, sha256(text));
    writeFileSync(`${entry}.${process.pid}`, answer);
    renameSync(`${entry}.${process.pid}`, entry);
  }
  process.exit(0);
}

const [kelvast, oracleDir, work, ...corpora] = process.argv.slice(2);
if (!kelvast || !oracleDir || !work || corpora.length === 0) {
  console.error('usage: san_check.mjs KELVAST ORACLE_DIR WORK_DIR CORPUS_DIR...');
  process.exit(2);
}
if (!existsSync(join(oracleDir, 'oracle.mjs'))) {
  console.log(`SKIPPED: no oracle in ${oracleDir}`);
  process.exit(SKIPPED);
}

// The oracle's folder with its node modules; a read-only one gets them in the
// same private copy under the temporary folder as the oracle's compare.sh makes.
const signature = sha256(readFileSync(join(oracleDir, 'oracle.mjs')), readFileSync(join(oracleDir, 'package-lock.json'))).slice(0, 16);
const installed = (dir) => ['chess.js', 'chessops'].every((m) => existsSync(join(dir, 'node_modules', m)));
let home = oracleDir;
if (!installed(home)) {
  home = join(process.env.TMPDIR || tmpdir(), `pgn-oracle-${signature}`);
  if (!existsSync(home)) cpSync(oracleDir, home, { recursive: true });
  chmodSync(home, 0o755);
  if (!installed(home)) execFileSync('npm', ['ci', '--silent'], { cwd: home, stdio: ['ignore', 'ignore', 'inherit'] });
}

const games = corpora.filter((dir) => existsSync(dir)).flatMap((dir) =>
  readdirSync(dir).filter((f) => f.endsWith('.pgn')).sort().map((f) => join(dir, f)));
const cache = join(process.env.TMPDIR || tmpdir(), 'kelvast-san-cache', signature);
mkdirSync(cache, { recursive: true });
mkdirSync(work, { recursive: true });
const entryOf = new Map(games.map((g) => [g, join(cache, sha256(readFileSync(g)))]));

// Runs `task(item)` for every item, `width` at a time.
async function eachAtOnce(items, width, task) {
  let next = 0;
  const lane = async () => { while (next < items.length) await task(items[next++]); };
  await Promise.all(Array.from({ length: Math.min(width, items.length) }, lane));
}

const width = Math.max(2, availableParallelism());
const missing = games.filter((g) => !existsSync(entryOf.get(g)));
const batches = Array.from({ length: width }, (_, k) => missing.filter((_, i) => i % width === k)).filter((b) => b.length);
const self = fileURLToPath(import.meta.url);
await eachAtOnce(batches, width, (batch) => run(process.execPath, [self, '--expect', home, cache, ...batch]));

// The strings of S_Moves from 1 on, or null when there is no well-formed array.
function declaredMoves(include) {
  const block = /\n#declare S_Moves=array\[(\d+)\] \{\n(.*?)\n\}/s.exec(include);
  if (!block) return null;
  const moves = block[2].split('\n').map((line) => /^\t"((?:[^"\\]|\\.)*)",?$/.exec(line));
  if (moves.some((m) => !m) || moves.length !== Number(block[1]) || moves[0][1] !== '') return null;
  return moves.slice(1).map((m) => m[1].replace(/\\(.)/g, '$1'));
}

const failures = [];
let compared = 0;
await eachAtOnce(games.map((g, i) => [g, i]), width, async ([game, i]) => {
  const answer = readFileSync(entryOf.get(game), 'utf8');
  if (answer === REFUSED) return;
  const want = answer.split('\n').slice(0, -1);
  const out = join(work, `${i}.inc`);
  try {
    await run(kelvast, [game, out, '-e']);
  } catch {
    return; // kelvast does not replay this game: that is compare.sh's to judge
  }
  compared++;
  const got = declaredMoves(readFileSync(out, 'utf8'));
  rmSync(out);
  const ply = got ? got.findIndex((m, p) => m !== want[p]) : -1;
  if (!got) failures.push(`${game}: no well-formed S_Moves array`);
  else if (ply >= 0 && ply < want.length) failures.push(`${game}: ply ${ply + 1} is ${got[ply]} in S_Moves, ${want[ply]} by the oracle`);
  else if (got.length !== want.length) failures.push(`${game}: ${got.length} plies in S_Moves, ${want.length} by the oracle`);
});

for (const f of failures.sort()) console.log(f);
console.log(`${compared - failures.length} of ${compared} games agree (${games.length - compared} not replayed by both)`);
if (compared === 0) {
  console.log('SKIPPED: no game was replayed by both');
  process.exit(SKIPPED);
}
process.exit(failures.length ? 1 : 0);
