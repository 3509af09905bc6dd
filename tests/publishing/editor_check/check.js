'use strict';
// Opens block markup the way the WordPress block editor does and fails on any
// block that the editor would not take as it stands: invalid content, a
// validation issue, a block migrated from a deprecated form or mended on load,
// text outside blocks, or a block type the editor does not know.
//
// Usage: node check.js [--must-fail] FILE_OR_FOLDER...   (folders: every *.html inside)
// Exit status 0 when every block of every file is valid, 1 otherwise; with
// --must-fail, 0 only when every file has a fault (to prove the check sees it).

const fs = require('fs');
const path = require('path');
const { JSDOM } = require('jsdom');

const dom = new JSDOM('<!doctype html><html><head></head><body></body></html>', {
  url: 'http://localhost/',
  pretendToBeVisual: true,
});
// The editor packages expect a browser: give them jsdom's window and document.
const g = globalThis;
g.window = dom.window;
g.document = dom.window.document;
for (const key of Object.getOwnPropertyNames(dom.window)) {
  if (!(key in g)) {
    try {
      g[key] = dom.window[key];
    } catch (e) {
      /* read-only globals stay as Node has them */
    }
  }
}
if (!g.navigator) g.navigator = dom.window.navigator;
g.matchMedia = g.matchMedia || (() => ({ matches: false, addListener() {}, removeListener() {},
  addEventListener() {}, removeEventListener() {} }));
g.window.matchMedia = g.matchMedia;
g.requestAnimationFrame = g.requestAnimationFrame || ((cb) => setTimeout(cb, 0));
g.cancelAnimationFrame = g.cancelAnimationFrame || ((id) => clearTimeout(id));
g.ResizeObserver = g.ResizeObserver || class { observe() {} unobserve() {} disconnect() {} };
g.IntersectionObserver = g.IntersectionObserver || class { observe() {} unobserve() {} disconnect() {} };

// Everything the editor logs while parsing is a finding of the file being parsed.
const logged = [];
for (const level of ['error', 'warn', 'info', 'log', 'groupCollapsed', 'group']) {
  console[level] = (...args) => logged.push({ level, text: args.map(String).join(' ') });
}
console.groupEnd = () => {};
const report = (...args) => process.stdout.write(args.join(' ') + '\n');

const blocks = require('@wordpress/blocks');
const { registerCoreBlocks } = require('@wordpress/block-library');
const rawParser = require('@wordpress/block-serialization-default-parser');

registerCoreBlocks();
logged.length = 0;

function stable(value) {
  if (Array.isArray(value)) return value.map(stable);
  if (value && typeof value === 'object') {
    const out = {};
    for (const key of Object.keys(value).sort()) out[key] = stable(value[key]);
    return out;
  }
  return value;
}

function namedRaw(rawBlocks) {
  return rawBlocks.filter((b) => b.blockName);
}

function checkBlock(block, raw, where, failures) {
  const name = block.name;
  const label = `${where} ${name}`;
  if (name === 'core/missing' || name === 'core/freeform') {
    failures.push(`${label}: not a block the editor knows (${raw && raw.blockName})`);
  }
  if (!block.isValid) failures.push(`${label}: invalid content`);
  if (block.validationIssues && block.validationIssues.length) {
    failures.push(`${label}: ${block.validationIssues.length} validation issue(s)`);
  }
  // A block opened through a deprecated form, or mended on load, is valid only
  // after the editor changed it: its content no longer matches what was written.
  // (The editor never validates Custom HTML blocks: it takes their content as written.)
  const [again] = name === 'core/html' ? [true] : blocks.validateBlock(block);
  if (block.isValid && !again) {
    failures.push(`${label}: valid only after the editor changed it (a deprecated form, migrated silently)`);
  }
  if (raw) {
    const saved = namedRaw(rawParser.parse(blocks.serialize([block])))[0];
    const before = JSON.stringify(stable(raw.attrs || {}));
    const after = JSON.stringify(stable((saved && saved.attrs) || {}));
    if (before !== after) {
      failures.push(`${label}: attributes changed on load: ${before} -> ${after}`);
    }
  }
  const rawInner = raw ? namedRaw(raw.innerBlocks || []) : [];
  if (rawInner.length !== block.innerBlocks.length) {
    failures.push(`${label}: ${rawInner.length} inner blocks written, ${block.innerBlocks.length} opened`);
  }
  block.innerBlocks.forEach((inner, i) => checkBlock(inner, rawInner[i], `${where}.${i + 1}`, failures));
}

function checkFile(file) {
  const content = fs.readFileSync(file, 'utf8');
  const failures = [];
  const rawBlocks = rawParser.parse(content);
  rawBlocks.forEach((b, i) => {
    if (!b.blockName && b.innerHTML.trim() !== '') {
      failures.push(`text outside blocks before block ${i + 1}: ${JSON.stringify(b.innerHTML.trim().slice(0, 80))}`);
    }
  });
  logged.length = 0;
  const parsed = blocks.parse(content);
  const raws = namedRaw(rawBlocks);
  if (parsed.length !== raws.length) {
    failures.push(`${raws.length} blocks written, ${parsed.length} opened`);
  }
  parsed.forEach((block, i) => checkBlock(block, raws[i], `#${i + 1}`, failures));
  for (const entry of logged) {
    if (/Block validation|Updated Block|deprecat|invalid/i.test(entry.text)) {
      failures.push(`editor log (${entry.level}): ${entry.text.slice(0, 600)}`);
    }
  }
  const count = (list) => list.reduce((n, b) => n + 1 + count(b.innerBlocks), 0);
  report(`${failures.length ? 'FAIL' : 'ok  '} ${path.basename(file)}: ${count(parsed)} blocks`);
  for (const f of failures) report(`     ${f}`);
  return failures.length === 0 && parsed.length > 0;
}

const files = [];
let mustFail = false;
for (const arg of process.argv.slice(2)) {
  if (arg === '--must-fail') {
    mustFail = true;
    continue;
  }
  if (fs.statSync(arg).isDirectory()) {
    for (const name of fs.readdirSync(arg).sort()) {
      if (name.endsWith('.html')) files.push(path.join(arg, name));
    }
  } else {
    files.push(arg);
  }
}
if (!files.length) {
  report('no fixture files given');
  process.exit(1);
}
let ok = true;
for (const file of files) {
  const valid = checkFile(file);
  if (mustFail && valid) report(`     a known-bad post opened as valid: ${path.basename(file)}`);
  ok = (mustFail ? !valid : valid) && ok;
}
process.exit(ok ? 0 : 1);
