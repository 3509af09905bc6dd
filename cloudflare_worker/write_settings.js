// Writes the deployed Worker's address and shared secret into Torvane's
// settings file, keeping every other setting. Used by the set-up scripts:
//   node write_settings.js <path of config.json>
// with the address and the secret on standard input, one line each (a secret
// never stands on a command line). The file is replaced atomically: a
// temporary file of a name of its own is created beside it (never an older
// one reused) readable by the user alone, written, synced and renamed over
// it, and the settings file is then set to the user alone as well. A file
// that is not a JSON object is left as it is.
"use strict";
const crypto = require("crypto");
const fs = require("fs");
const path = require("path");

const file = process.argv[2];
if (!file) {
  console.error("usage: node write_settings.js <config.json>");
  process.exit(2);
}
const [url = "", secret = ""] = fs.readFileSync(0, "utf8").split(/\r?\n/);
if (!url || !secret) {
  console.error("The Worker's address and secret are both needed on standard input.");
  process.exit(2);
}
let cfg = {};
if (fs.existsSync(file)) {
  let text = fs.readFileSync(file, "utf8");
  if (text.charCodeAt(0) === 0xfeff) text = text.slice(1);
  try {
    cfg = JSON.parse(text);
  } catch (e) {
    console.error(file + " is not valid JSON (" + e.message + "); it was left as it is.");
    process.exit(1);
  }
  if (cfg === null || typeof cfg !== "object" || Array.isArray(cfg)) {
    console.error(file + " does not hold settings; it was left as it is.");
    process.exit(1);
  }
}
cfg.cf_worker_url = url;
cfg.cf_worker_secret = secret;
fs.mkdirSync(path.dirname(file), { recursive: true, mode: 0o700 });
// "wx": created here and now, so no left-over file (with wider rights, or a
// link) is ever written through.
const tmp = file + "." + process.pid + "." + crypto.randomBytes(8).toString("hex") + ".setup-tmp";
const fd = fs.openSync(tmp, "wx", 0o600);
try {
  try {
    fs.fchmodSync(fd, 0o600);
  } catch {
    // Windows keeps no such rights; the profile folder is the user's own.
  }
  fs.writeSync(fd, JSON.stringify(cfg, null, 2));
  fs.fsyncSync(fd);
} catch (e) {
  fs.closeSync(fd);
  fs.rmSync(tmp, { force: true });
  throw e;
}
fs.closeSync(fd);
try {
  fs.renameSync(tmp, file);
} catch (e) {
  fs.rmSync(tmp, { force: true });
  throw e;
}
try {
  fs.chmodSync(file, 0o600);
} catch {
  // As above.
}
