// Torvane's Cloudflare Worker: image and text generation on the free (and
// paid) Workers AI models of your own Cloudflare account.
//
// Routes (every request carries the shared secret in the "X-Auth-Token"
// header; the secret is the Worker secret AUTH_TOKEN):
//   POST /        (also /image)  {"prompt", "model", "steps", "width", "height"}
//                 -> 200 with the image bytes (image/png or image/jpeg)
//   POST /text    {"model", "prompt", "system_prompt", "max_tokens", "temperature"}
//                 -> 200 {"content": "..."}
//   GET  /health  -> 200 {"ok": true, "routes": [...]}
// Every failure answers a JSON object {"error": "..."}: 400 for a malformed
// request, 401 for a wrong or missing secret, 404 for a missing route, 405 for
// a wrong method, 413 for a body that is too large, 429 when the account's
// daily Workers AI allowance is used up (Workers AI's own text, with its code
// 4006, is passed on), 500 when the Worker has no secret configured, and 502
// when Workers AI failed otherwise.

const IMAGE_MODELS = {
  "flux-1-schnell": { id: "@cf/black-forest-labs/flux-1-schnell", defaultSteps: 8, maxSteps: 8, sized: false },
  "sdxl-base": { id: "@cf/stabilityai/stable-diffusion-xl-base-1.0", defaultSteps: 20, maxSteps: 20, sized: true },
  "lucid-origin": { id: "@cf/leonardo/lucid-origin", defaultSteps: 30, maxSteps: 40, sized: true },
  "phoenix-1.0": { id: "@cf/leonardo/phoenix-1.0", defaultSteps: 30, maxSteps: 50, sized: true },
};
const DEFAULT_IMAGE_MODEL = "flux-1-schnell";

// Torvane's free text model ids and the Workers AI model each one runs.
const TEXT_MODELS = {
  "cf-free-llama-3.1-8b": "@cf/meta/llama-3.1-8b-instruct",
  "cf-free-llama-3.3-70b": "@cf/meta/llama-3.3-70b-instruct-fp8-fast",
  "cf-free-mistral-7b": "@cf/mistral/mistral-7b-instruct-v0.1",
  "cf-free-qwen-14b": "@cf/qwen/qwen1.5-14b-chat-awq",
};

const MAX_BODY_BYTES = 256 * 1024;
const MAX_IMAGE_PROMPT = 2048;
const MAX_TEXT_PROMPT = 200000;
const MAX_TEXT_TOKENS = 8192;

class HttpError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

function json(status, value) {
  return new Response(JSON.stringify(value), {
    status,
    headers: { "Content-Type": "application/json; charset=utf-8", "Cache-Control": "no-store" },
  });
}

const enc = new TextEncoder();

// Compares the secrets in constant time: both are hashed first, so neither
// their length nor their first differing byte changes how long this takes.
async function secretMatches(given, expected) {
  const [a, b] = await Promise.all([
    crypto.subtle.digest("SHA-256", enc.encode(given)),
    crypto.subtle.digest("SHA-256", enc.encode(expected)),
  ]);
  if (typeof crypto.subtle.timingSafeEqual === "function") return crypto.subtle.timingSafeEqual(a, b);
  const x = new Uint8Array(a);
  const y = new Uint8Array(b);
  let diff = 0;
  for (let i = 0; i < x.length; i++) diff |= x[i] ^ y[i];
  return diff === 0;
}

async function readJson(request) {
  const declared = Number(request.headers.get("Content-Length") || "0");
  if (declared > MAX_BODY_BYTES) throw new HttpError(413, "The request body is too large.");
  const raw = await request.arrayBuffer();
  if (raw.byteLength > MAX_BODY_BYTES) throw new HttpError(413, "The request body is too large.");
  let body;
  try {
    body = JSON.parse(new TextDecoder().decode(raw));
  } catch {
    throw new HttpError(400, "The request body is not valid JSON.");
  }
  if (body === null || typeof body !== "object" || Array.isArray(body))
    throw new HttpError(400, "The request body must be a JSON object.");
  return body;
}

function text(body, name, { required = false, max = Infinity } = {}) {
  const v = body[name];
  if (v === undefined || v === null) {
    if (required) throw new HttpError(400, `"${name}" is missing.`);
    return "";
  }
  if (typeof v !== "string") throw new HttpError(400, `"${name}" must be a string.`);
  if (required && !v.trim()) throw new HttpError(400, `"${name}" is empty.`);
  if (v.length > max) throw new HttpError(400, `"${name}" is longer than ${max} characters.`);
  return v;
}

function number(body, name, fallback, min, max, integer) {
  const v = body[name];
  if (v === undefined || v === null || v === 0) return fallback;
  if (typeof v !== "number" || !Number.isFinite(v)) throw new HttpError(400, `"${name}" must be a number.`);
  const n = integer ? Math.round(v) : v;
  return Math.min(max, Math.max(min, n));
}

// Workers AI's daily-allowance error: its code 4006 as a number standing
// alone ("4006: ...", "(4006)"; not "14006", "4006.5" or an id such as
// "9f1a-4006-b2c3"), or its wording.
function isAllowanceError(message) {
  return /(?<![\w.-])4006(?![\w-]|\.\d)|daily\s+free\s+allocation|used\s+up\s+your\s+daily/i.test(message);
}

async function runAi(env, model, inputs) {
  if (!env.AI || typeof env.AI.run !== "function")
    throw new HttpError(500, "The Worker has no Workers AI binding named AI. Check its deployment configuration.");
  try {
    return await env.AI.run(model, inputs);
  } catch (e) {
    const message = String((e && e.message) || e || "unknown error");
    if (isAllowanceError(message)) throw new HttpError(429, message);
    throw new HttpError(502, "Workers AI error: " + message);
  }
}

function bytesFromBase64(b64) {
  const bin = atob(b64);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

// Workers AI answers images as {image: base64}, a stream, or raw bytes.
async function imageBytes(result) {
  if (result instanceof ReadableStream) return new Uint8Array(await new Response(result).arrayBuffer());
  if (result instanceof ArrayBuffer) return new Uint8Array(result);
  if (ArrayBuffer.isView(result)) return new Uint8Array(result.buffer, result.byteOffset, result.byteLength);
  if (result && typeof result.image === "string") return bytesFromBase64(result.image);
  throw new HttpError(502, "Workers AI returned no image.");
}

function imageType(bytes) {
  if (bytes.length >= 8 && bytes[0] === 0x89 && bytes[1] === 0x50 && bytes[2] === 0x4e && bytes[3] === 0x47) return "image/png";
  if (bytes.length >= 3 && bytes[0] === 0xff && bytes[1] === 0xd8 && bytes[2] === 0xff) return "image/jpeg";
  if (bytes.length >= 12 && String.fromCharCode(...bytes.slice(8, 12)) === "WEBP") return "image/webp";
  return null;
}

async function handleImage(request, env) {
  const body = await readJson(request);
  const prompt = text(body, "prompt", { required: true, max: MAX_IMAGE_PROMPT });
  const key = text(body, "model") || DEFAULT_IMAGE_MODEL;
  const model = IMAGE_MODELS[key];
  if (!model)
    throw new HttpError(400, `Unknown image model "${key}". Use one of: ${Object.keys(IMAGE_MODELS).join(", ")}.`);
  const inputs = { prompt, num_steps: number(body, "steps", model.defaultSteps, 1, model.maxSteps, true) };
  if (key === "flux-1-schnell") {
    inputs.steps = inputs.num_steps;
    delete inputs.num_steps;
  }
  if (model.sized) {
    inputs.width = number(body, "width", 1024, 256, 2048, true);
    inputs.height = number(body, "height", 1024, 256, 2048, true);
  }
  const bytes = await imageBytes(await runAi(env, model.id, inputs));
  const type = imageType(bytes);
  if (!bytes.length || !type) throw new HttpError(502, "Workers AI returned no image.");
  return new Response(bytes, { status: 200, headers: { "Content-Type": type, "Cache-Control": "no-store" } });
}

async function handleText(request, env) {
  const body = await readJson(request);
  const key = text(body, "model", { required: true });
  const model = TEXT_MODELS[key];
  if (!model)
    throw new HttpError(400, `Unknown text model "${key}". Use one of: ${Object.keys(TEXT_MODELS).join(", ")}.`);
  const prompt = text(body, "prompt", { required: true, max: MAX_TEXT_PROMPT });
  const system = text(body, "system_prompt", { max: MAX_TEXT_PROMPT });
  const messages = [];
  if (system.trim()) messages.push({ role: "system", content: system });
  messages.push({ role: "user", content: prompt });
  const inputs = {
    messages,
    max_tokens: number(body, "max_tokens", 2048, 1, MAX_TEXT_TOKENS, true),
    temperature: number(body, "temperature", 0.7, 0, 2, false),
  };
  const result = await runAi(env, model, inputs);
  const content = result && typeof result.response === "string" ? result.response : "";
  return json(200, { content });
}

const ROUTES = {
  "/": { POST: handleImage },
  "/image": { POST: handleImage },
  "/text": { POST: handleText },
  "/health": { GET: async () => json(200, { ok: true, routes: ["/", "/image", "/text", "/health"] }) },
};

export default {
  async fetch(request, env) {
    try {
      const path = new URL(request.url).pathname.replace(/\/+$/, "") || "/";
      const route = ROUTES[path];
      if (!route) throw new HttpError(404, "Not found. This Worker serves POST / (images) and POST /text.");
      const handler = route[request.method];
      if (!handler) throw new HttpError(405, "Method not allowed.");
      const expected = env.AUTH_TOKEN;
      if (typeof expected !== "string" || !expected)
        throw new HttpError(500, "The Worker has no AUTH_TOKEN secret. Set it with: wrangler secret put AUTH_TOKEN");
      if (!(await secretMatches(request.headers.get("X-Auth-Token") || "", expected)))
        throw new HttpError(401, "Unauthorized: wrong or missing X-Auth-Token.");
      return await handler(request, env);
    } catch (e) {
      if (e instanceof HttpError) return json(e.status, { error: e.message });
      return json(500, { error: "Worker error: " + String((e && e.message) || e) });
    }
  },
};
