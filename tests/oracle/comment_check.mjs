#!/usr/bin/env node
// Checks the comment declarations of -e (S_Comment, S_Glyph, S_Clock, S_Eval,
// S_Mate, S_HasEval, the arrows and the circles) of real games against an
// independent reading: the PGN parser of chessops finds the main line's
// comments and glyphs, and its parseComment reads each comment's commands.
// Only games whose file holds a brace comment are compared, ply by ply over
// the plies both read.
//
//   node comment_check.mjs KELVAST ORACLE_DIR WORK_DIR CORPUS_DIR...
//
// Exits 0 when every game compared agrees, 1 when one differs, 77 (skipped)
// when chessops is not there or no game was compared.
import { execFile, execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { chmodSync, cpSync, existsSync, mkdirSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { availableParallelism, tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { promisify } from 'node:util';

const SKIPPED = 77;
const run = promisify(execFile);

const [kelvast, oracleDir, work, ...corpora] = process.argv.slice(2);
if (!kelvast || !oracleDir || !work || corpora.length === 0) {
  console.error('usage: comment_check.mjs KELVAST ORACLE_DIR WORK_DIR CORPUS_DIR...');
  process.exit(2);
}
if (!existsSync(join(oracleDir, 'package-lock.json'))) {
  console.log(`SKIPPED: no oracle in ${oracleDir}`);
  process.exit(SKIPPED);
}
// The oracle's node modules, or a private copy of its folder that has them
// (as its compare.sh makes one for a read-only folder).
let home = oracleDir;
if (!existsSync(join(home, 'node_modules', 'chessops'))) {
  const signature = createHash('sha256').update(readFileSync(join(oracleDir, 'package-lock.json'))).digest('hex');
  home = join(process.env.TMPDIR || tmpdir(), `pgn-oracle-${signature.slice(0, 16)}`);
  if (!existsSync(home)) cpSync(oracleDir, home, { recursive: true });
  chmodSync(home, 0o755);
  if (!existsSync(join(home, 'node_modules', 'chessops')))
    execFileSync('npm', ['ci', '--silent'], { cwd: home, stdio: ['ignore', 'ignore', 'inherit'] });
}
const { parsePgn, parseComment } = await import(pathToFileURL(join(home, 'node_modules/chessops/dist/esm/pgn.js')).href);
const { makeSquare } = await import(pathToFileURL(join(home, 'node_modules/chessops/dist/esm/util.js')).href);

const MARKS = ['', '!', '?', '!!', '??', '!?', '?!'];

// ---- What kelvast declared ------------------------------------------------

// The elements of the array S_<name> (strings unescaped), or the scalar.
function declared(include, name) {
  const array = new RegExp(`\\n#declare S_${name}=array\\[(\\d+)\\] \\{\\n(.*?)\\n\\}`, 's').exec(include);
  if (array) {
    const items = array[2].split(',\n\t').map((s) => s.replace(/^\t/, ''));
    if (items.length !== Number(array[1])) throw new Error(`S_${name}: ${items.length} elements, declared ${array[1]}`);
    return items.map((s) => (s.startsWith('"') ? s.slice(1, -1).replace(/\\(.)/g, '$1') : s));
  }
  const scalar = new RegExp(`\\n#declare S_${name}=([^;]*);`).exec(include);
  if (!scalar) throw new Error(`no S_${name}`);
  return scalar[1];
}

const squareOf = (vector) => {
  const [, file, rank] = /^<(-?\d+), 0, (-?\d+)>$/.exec(vector);
  return 'abcdefgh'[Number(file)] + (Number(rank) + 1);
};

// ---- The independent reading ---------------------------------------------

// A PGN file's text as kelvast reads its comments: UTF-8 where it is valid,
// Latin-1 otherwise (no real game mixes the two).
function textOf(bytes) {
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    return bytes.toString('latin1');
  }
}

// Text of a comment as a scene is meant to show it: the commands parseComment
// leaves (unknown or malformed ones) dropped, white space collapsed.
const plainText = (text) => text.replace(/\[%[^\]]*(\]|$)/g, ' ').replace(/[ \t\n\r\v\f]+/g, ' ').trim();

// Per ply of the main line (0: before the first move): text, glyph, clock,
// evaluation and shapes.
function expectedNotes(pgn) {
  const game = parsePgn(pgn)[0];
  const comments = [game.comments || []];
  const nags = [[]];
  for (let node = game.moves.children[0]; node; node = node.children[0]) {
    if (node.data.startingComments) comments[comments.length - 1].push(...node.data.startingComments);
    comments.push(node.data.comments || []);
    nags.push(node.data.nags || []);
  }
  return comments.map((list, ply) => {
    const read = list.map(parseComment);
    const last = (key) => read.map((r) => r[key]).filter((v) => v !== undefined).pop();
    const mark = nags[ply].find((n) => n >= 1 && n <= 6);
    return {
      text: read.map((r) => plainText(r.text)).filter((t) => t).join(' '),
      glyph: ply > 0 && mark ? MARKS[mark] : '',
      clock: last('clock'),
      evaluation: last('evaluation'),
      shapes: read.flatMap((r) => r.shapes.filter((s) => s).map((s) => ({ ...s, ply }))),
    };
  });
}

const COLOURS = { green: 'G', red: 'R', yellow: 'Y', blue: 'B' };
const shapeText = (s) => `${s.ply}:${COLOURS[s.color]}${makeSquare(s.from)}${s.from === s.to ? '' : makeSquare(s.to)}`;

// The first difference between the declarations and the reading, or null.
function difference(include, notes) {
  const plies = Number(declared(include, 'Plies'));
  const compared = Math.min(plies, notes.length - 1);
  const comment = declared(include, 'Comment'), glyph = declared(include, 'Glyph');
  const clock = declared(include, 'Clock'), evaluation = declared(include, 'Eval'), mate = declared(include, 'Mate');
  let pawns = 0, mateIn = 0, hasEvaluation = false;
  for (let p = 0; p <= compared; p++) {
    const n = notes[p];
    // A POV-Ray string holds 255 bytes: a longer text is declared cut.
    const whole = Buffer.byteLength(n.text) <= 255;
    if (whole ? comment[p] !== n.text : !n.text.startsWith(comment[p]) || Buffer.byteLength(comment[p]) < 250)
      return `ply ${p}: S_Comment "${comment[p]}", read "${n.text}"`;
    if (glyph[p] !== n.glyph) return `ply ${p}: S_Glyph "${glyph[p]}", read "${n.glyph}"`;
    const seconds = p > 0 && n.clock !== undefined ? n.clock : -1;
    if (Math.abs(Number(clock[p]) - seconds) > 1e-6) return `ply ${p}: S_Clock ${clock[p]}, read ${seconds}`;
    if (n.evaluation) {
      hasEvaluation = true;
      [pawns, mateIn] = 'mate' in n.evaluation ? [0, n.evaluation.mate] : [n.evaluation.pawns, 0];
    }
    if (Math.abs(Number(evaluation[p]) - pawns) > 1e-9 || Number(mate[p]) !== mateIn)
      return `ply ${p}: S_Eval ${evaluation[p]} and S_Mate ${mate[p]}, read ${pawns} and ${mateIn}`;
  }
  if (compared === plies && compared === notes.length - 1 && (declared(include, 'HasEval') === '1') !== hasEvaluation)
    return `S_HasEval ${declared(include, 'HasEval')}, read ${hasEvaluation}`;
  const shapes = notes.slice(0, compared + 1).flatMap((n) => n.shapes);
  for (const [kind, count, plyName, fromName, toName, colourName, circles] of [
    ['arrows', 'Arrows', 'ArrowPly', 'ArrowFrom', 'ArrowTo', 'ArrowColor', false],
    ['circles', 'Circles', 'CirclePly', 'CircleAt', 'CircleAt', 'CircleColor', true],
  ]) {
    const n = Number(declared(include, count));
    const ply = declared(include, plyName), from = declared(include, fromName), to = declared(include, toName);
    const colour = declared(include, colourName);
    const got = [];
    for (let i = 0; i < n; i++)
      if (Number(ply[i]) <= compared)
        got.push(`${ply[i]}:${colour[i]}${squareOf(from[i])}${circles ? '' : squareOf(to[i])}`);
    const want = shapes.filter((s) => (s.from === s.to) === circles).map(shapeText);
    if (got.join(' ') !== want.join(' ')) return `${kind}: declared ${got.join(' ')}, read ${want.join(' ')}`;
  }
  return null;
}

// ---- The games --------------------------------------------------------------

const games = corpora.filter((dir) => existsSync(dir)).flatMap((dir) =>
  readdirSync(dir).filter((f) => f.endsWith('.pgn')).sort().map((f) => join(dir, f)))
  .filter((g) => readFileSync(g).includes('{'));
mkdirSync(work, { recursive: true });

const failures = [];
let compared = 0, plies = 0;
let next = 0;
const lane = async () => {
  while (next < games.length) {
    const i = next++;
    const game = games[i];
    const out = join(work, `${i}.inc`);
    try {
      await run(kelvast, [game, out, '-e']);
    } catch {
      continue; // a game kelvast does not replay is compare.sh's to judge
    }
    const include = readFileSync(out, 'latin1');
    rmSync(out);
    let notes;
    try {
      notes = expectedNotes(textOf(readFileSync(game)));
    } catch {
      continue;
    }
    compared++;
    plies += Math.min(Number(declared(include, 'Plies')), notes.length - 1);
    try {
      const problem = difference(Buffer.from(include, 'latin1').toString('utf8'), notes);
      if (problem) failures.push(`${game}: ${problem}`);
    } catch (e) {
      failures.push(`${game}: ${e.message}`);
    }
  }
};
await Promise.all(Array.from({ length: Math.max(2, Math.min(8, availableParallelism())) }, lane));

for (const f of failures.sort()) console.log(f);
console.log(`${compared - failures.length} of ${compared} games with comments agree (${plies} plies compared)`);
if (compared === 0) {
  console.log('SKIPPED: no game with comments was compared');
  process.exit(SKIPPED);
}
process.exit(failures.length ? 1 : 0);
