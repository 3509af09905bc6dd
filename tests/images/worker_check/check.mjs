// Runs the delivered Worker's fetch handler inside the Workers runtime
// (miniflare 3, workerd) with a local stand-in for the Workers AI binding, and
// checks every route, the secret, a missing route, the allowance answer and
// malformed requests. Usage: node check.mjs <path of worker.js>
import assert from "node:assert/strict";
import path from "node:path";
import { Miniflare } from "miniflare";

const workerPath = process.argv[2] && path.resolve(process.argv[2]);
if (!workerPath) {
  console.error("usage: node check.mjs <worker.js>");
  process.exit(2);
}

const PNG = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==";

// The stand-in: prompts steer what "Workers AI" does; every call is recorded
// and can be read back through the text route's "calls" model.
const STANDIN = `
const calls = [];
const PNG = "${PNG}";
function bytes(b64) { const s = atob(b64); const u = new Uint8Array(s.length); for (let i = 0; i < s.length; i++) u[i] = s.charCodeAt(i); return u; }
export default function () {
  return {
    async run(model, inputs) {
      calls.push({ model, inputs });
      const prompt = inputs.prompt ?? inputs.messages?.at(-1)?.content ?? "";
      if (prompt.includes("SPENT")) throw new Error("AiError: 4006: you have used up your daily free allocation of 10,000 neurons, please upgrade to Cloudflare's Workers Paid plan.");
      if (prompt.includes("BROKEN")) throw new Error("3040: Capacity temporarily exceeded");
      if (prompt.includes("NUMBERS")) throw new Error("3030: request 9f1a-4006-b2c3 used 14006 tokens, weight 4006.5");
      if (prompt.includes("BARE")) throw new Error("AiError (4006)");
      if (prompt.includes("EMPTY")) return { image: "" };
      if (prompt.includes("CALLS")) return { response: JSON.stringify(calls) };
      if (model.startsWith("@cf/stabilityai/")) return new Response(bytes(PNG)).body;
      if (model.includes("flux") || model.includes("leonardo")) return { image: PNG };
      return { response: "  Hello from " + model + "  " };
    },
  };
}
`;

const mf = new Miniflare({
  workers: [
    {
      name: "torvane",
      modules: true,
      scriptPath: workerPath,
      modulesRoot: path.dirname(workerPath),
      compatibilityDate: "2024-09-23",
      bindings: { AUTH_TOKEN: "right-secret" },
      wrappedBindings: { AI: "ai-standin" },
    },
    { name: "ai-standin", modules: true, script: STANDIN },
  ],
});

const BASE = "http://worker.test";
const send = (path, { method = "POST", secret = "right-secret", body, raw } = {}) =>
  mf.dispatchFetch(BASE + path, {
    method,
    headers: { "Content-Type": "application/json", ...(secret === null ? {} : { "X-Auth-Token": secret }) },
    body: method === "GET" ? undefined : raw ?? JSON.stringify(body ?? {}),
  });

async function errorOf(res, status) {
  assert.equal(res.status, status);
  assert.match(res.headers.get("Content-Type"), /application\/json/);
  const j = await res.json();
  assert.equal(typeof j.error, "string");
  return j.error;
}

const cases = {
  async imageRouteAnswersImageBytes() {
    for (const path of ["/", "/image"]) {
      const res = await send(path, { body: { prompt: "a cat", model: "flux-1-schnell", steps: 99, width: 1280, height: 720 } });
      assert.equal(res.status, 200);
      assert.equal(res.headers.get("Content-Type"), "image/png");
      const b = new Uint8Array(await res.arrayBuffer());
      assert.deepEqual([...b.slice(0, 4)], [0x89, 0x50, 0x4e, 0x47]);
    }
    const sdxl = await send("/", { body: { prompt: "a dog", model: "sdxl-base", steps: 50, width: 5000, height: 10 } });
    assert.equal(sdxl.status, 200);
    await sdxl.arrayBuffer();
    const calls = JSON.parse((await (await send("/text", { body: { model: "cf-free-mistral-7b", prompt: "CALLS" } })).json()).content);
    const flux = calls.find((c) => c.model === "@cf/black-forest-labs/flux-1-schnell");
    assert.equal(flux.inputs.steps, 8); // capped at the model's most steps
    const s = calls.find((c) => c.model.startsWith("@cf/stabilityai/"));
    assert.deepEqual([s.inputs.num_steps, s.inputs.width, s.inputs.height], [20, 2048, 256]);
  },
  async textRouteAnswersContent() {
    const res = await send("/text", {
      body: { model: "cf-free-llama-3.1-8b", prompt: "Hi", system_prompt: "Be brief", max_tokens: 100000, temperature: 0.3 },
    });
    assert.equal(res.status, 200);
    assert.deepEqual(await res.json(), { content: "  Hello from @cf/meta/llama-3.1-8b-instruct  " });
    const unknown = await errorOf(await send("/text", { body: { model: "flux-1-schnell", prompt: "Hi" } }), 400);
    assert.match(unknown, /Unknown text model/);
    // The text route's refusal never names both image models: the clients
    // read that as an older image-only Worker.
    assert.ok(!(unknown.includes("flux-1-schnell") && unknown.includes("sdxl-base")));
  },
  async wrongOrMissingSecretIsRefused() {
    for (const secret of ["wrong-secret", "", null, "right-secret-but-longer"]) {
      for (const path of ["/", "/text"]) {
        const err = await errorOf(await send(path, { secret, body: { prompt: "a cat", model: "cf-free-qwen-14b" } }), 401);
        assert.match(err, /Unauthorized/);
        assert.ok(!err.includes("right-secret"));
      }
    }
  },
  async missingRouteAndWrongMethod() {
    assert.match(await errorOf(await send("/nope", { body: {} }), 404), /Not found/);
    assert.match(await errorOf(await send("/text", { method: "GET" }), 405), /Method/);
    const health = await send("/health", { method: "GET" });
    assert.equal(health.status, 200);
    assert.equal((await health.json()).ok, true);
  },
  async allowanceSpentIs429WithWorkersAiText() {
    for (const [path, body] of [
      ["/", { prompt: "SPENT", model: "flux-1-schnell" }],
      ["/text", { prompt: "SPENT", model: "cf-free-llama-3.3-70b" }],
    ]) {
      const err = await errorOf(await send(path, { body }), 429);
      assert.match(err, /4006/);
      assert.match(err, /daily free allocation/);
    }
    assert.match(await errorOf(await send("/", { body: { prompt: "BROKEN" } }), 502), /Workers AI error: 3040/);
    // 4006 counts only as a number standing alone.
    assert.match(await errorOf(await send("/", { body: { prompt: "NUMBERS" } }), 502), /Workers AI error: 3030/);
    assert.match(await errorOf(await send("/text", { body: { prompt: "BARE", model: "cf-free-qwen-14b" } }), 429), /4006/);
    assert.match(await errorOf(await send("/", { body: { prompt: "EMPTY" } }), 502), /no image/);
  },
  async malformedRequests() {
    assert.match(await errorOf(await send("/", { raw: "{not json" }), 400), /not valid JSON/);
    assert.match(await errorOf(await send("/", { raw: "[1,2]" }), 400), /JSON object/);
    assert.match(await errorOf(await send("/", { body: { model: "flux-1-schnell" } }), 400), /"prompt" is missing/);
    assert.match(await errorOf(await send("/", { body: { prompt: "   " } }), 400), /"prompt" is empty/);
    assert.match(await errorOf(await send("/", { body: { prompt: 5 } }), 400), /must be a string/);
    assert.match(await errorOf(await send("/", { body: { prompt: "x", steps: "many" } }), 400), /must be a number/);
    const bad = await errorOf(await send("/", { body: { prompt: "x", model: "dall-e" } }), 400);
    assert.match(bad, /Unknown image model "dall-e"/);
    assert.match(await errorOf(await send("/", { raw: JSON.stringify({ prompt: "x".repeat(300 * 1024) }) }), 413), /too large/);
    assert.match(await errorOf(await send("/", { body: { prompt: "x".repeat(3000) } }), 400), /longer than/);
  },
};

let failed = 0;
try {
  for (const [name, fn] of Object.entries(cases)) {
    try {
      await fn();
      console.log("ok   " + name);
    } catch (e) {
      failed++;
      console.log("FAIL " + name + "\n" + (e && e.stack ? e.stack : e));
    }
  }
  // A Worker deployed without its secret serves nothing.
  const open = new Miniflare({
    modules: true,
    scriptPath: workerPath,
    modulesRoot: path.dirname(workerPath),
    compatibilityDate: "2024-09-23",
    serviceBindings: {},
  });
  const res = await open.dispatchFetch(BASE + "/", { method: "POST", body: JSON.stringify({ prompt: "x" }) });
  const j = await res.json();
  if (res.status !== 500 || !/AUTH_TOKEN/.test(j.error)) {
    failed++;
    console.log("FAIL a Worker without its secret answered " + res.status);
  } else {
    console.log("ok   workerWithoutSecretServesNothing");
  }
  await open.dispose();
} finally {
  await mf.dispose();
}
process.exit(failed ? 1 : 0);
