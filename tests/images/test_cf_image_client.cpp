// The Cloudflare image client: tables, the rule-based prompt, content types
// and one Worker's image route against a fake Worker.
#include "images/cf_image_client.h"

#include <gtest/gtest.h>

#include "fake_server.h"
#include "image_test_support.h"
#include "test_env.h"

namespace {

using namespace cf_image_client;
using testkit::FakeServer;
using testkit::Reply;

// The whole key list is compared, so a model added to MODELS, removed or moved fails here until
// the expected list follows. That order is the one the menu shows.
TEST(CfImageTables, ModelsAndPresetsInMenuOrder) {
  std::vector<std::string> keys;
  for (const auto& [k, _] : MODELS) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"flux-1-schnell", "sdxl-base", "lucid-origin",
                                            "phoenix-1.0"}));
  EXPECT_EQ(find_model("phoenix-1.0")->max_steps, 50);
  EXPECT_TRUE(find_model("lucid-origin")->paid);
  EXPECT_FALSE(find_model(DEFAULT_MODEL)->paid);
  // The two lookups treat an unknown name differently: find_model gives a null pointer that the
  // caller has to check, while preset falls back to its default entry.
  EXPECT_EQ(find_model("nope"), nullptr);
  EXPECT_EQ(preset("quality").width, 1536);
  EXPECT_EQ(preset("saver").steps, 4);
  EXPECT_EQ(preset("nonsense").width, 1280);  // unknown name: the default preset
}

TEST(CfImagePrompt, LooksFollowTheFirstNicheKeyInTableOrder) {
  // The matching word sits in the second string, so the look is searched for across all the
  // strings given and not in the first alone.
  const std::string recipe = look_for({"Banana bread", "recipe food"});
  EXPECT_EQ(recipe,
            "appetising food photography, natural window light, shallow depth of field, rustic "
            "surface, styled but not fussy, overhead or 45-degree angle");
  // Strings without a table key, and an empty list, both end at DEFAULT_LOOK, so callers get a
  // usable look whatever the niche.
  EXPECT_EQ(look_for({"Saving money", "tips"}), DEFAULT_LOOK);
  EXPECT_EQ(look_for({"nothing here"}), DEFAULT_LOOK);
  EXPECT_EQ(look_for({}), DEFAULT_LOOK);
  // "puns" comes before "recipe" in the table.
  EXPECT_EQ(look_for({"Recipe PUNS"}), look_for({"puns"}));
  // Without this, the check above would also pass if both keys had the same text, and would say
  // nothing about which of them won.
  EXPECT_NE(look_for({"puns"}), recipe);
  // Plain containment: "homemade" holds "home".
  EXPECT_EQ(look_for({"Homemade"}), look_for({"home"}));
}

// Each row gives topic, heading, hint and the exact prompt. "Dog puns" is cut to "Dog", yet its
// look is still the playful one. "3. Puns about Golden Retrievers?" loses its number, lead-in and
// question mark and is lower-cased. A hint is trimmed and takes the place of the look, and a
// heading equal to the topic ("Camping") isn't repeated. A topic of tags alone counts as empty.
TEST(CfImagePrompt, TopicHeadingAndLook) {
  struct Case {
    const char* topic;
    const char* facet;
    const char* hint;
    const char* want;
  } cases[] = {
      {"Dog puns", "", "",
       "A photograph of: Dog, bright playful photograph, cheerful natural colours, candid moment, "
       "clean uncluttered background"},
      {"Dog puns", "3. Puns about Golden Retrievers?", "  watercolour style  ",
       "A photograph of: Dog, a scene showing golden retrievers, watercolour style"},
      {"How to save money", "Cook at home", "",
       "A photograph of: How to save money, a scene showing cook at home, interior photograph, "
       "soft daylight, wide angle, tidy styled room, warm inviting tones"},
      {"Camping", "Camping", "film look", "A photograph of: Camping, film look"},
      // An empty topic is left out of the prompt.
      {"", "", "",
       "A photograph, photorealistic photograph, natural lighting, sharp focus, "
       "high detail, shot on DSLR, 50mm lens"},
      {"  ", "", "film look", "A photograph, film look"},
      {"", "Cook at home", "film look", "A photograph of: a scene showing cook at home, film look"},
      {"<b></b>", "", "film look", "A photograph, film look"},
  };
  // The topic and heading are printed on a mismatch to tell which row failed, since EXPECT_EQ lets
  // the remaining rows run.
  for (const auto& c : cases)
    EXPECT_EQ(build_image_prompt(c.topic, c.facet, c.hint), c.want) << c.topic << "/" << c.facet;
  // Odd input never throws and gives no markup or broken UTF-8.
  const std::string odd = build_image_prompt("<b>Caf\xff</b>", "\xe2\x80", "");
  // The topic holds a byte that can't occur in UTF-8, and the heading stops two bytes into a
  // three-byte character. An exception would fail the test before this line, which itself looks
  // only for leftover tags.
  EXPECT_EQ(odd.find('<'), std::string::npos);
}

// The function is given the bytes alone, with no file name or header to go by. Empty and
// unrecognised input is reported as image/jpeg, so that answer doesn't prove the bytes are a JPEG.
TEST(CfImageContentType, FollowsTheBytes) {
  EXPECT_EQ(content_type_for(image_test::jpeg()), "image/jpeg");
  EXPECT_EQ(content_type_for(image_test::png()), "image/png");
  EXPECT_EQ(content_type_for(image_test::webp()), "image/webp");
  EXPECT_EQ(content_type_for(image_test::gif()), "image/gif");
  EXPECT_EQ(content_type_for(""), "image/jpeg");
  EXPECT_EQ(content_type_for("hello"), "image/jpeg");
}

// Pairs a fake server with a fake clock for one test. Requests have to go through opts() for the
// waits between tries to land in time, where sleeps() can be read, instead of really passing.
struct Worker {
  FakeServer srv;
  testkit::FakeTime time;
  // Works on its own copy: the caller's other options are kept, and a sleeper already set is
  // replaced.
  GenerateOptions opts(GenerateOptions o = {}) {
    o.sleeper = time.sleeper();
    return o;
  }
};

TEST(CfImageRoute, SendsThePromptWithTheSecretInAHeaderAndChecksTheImage) {
  Worker w;
  const std::string png = image_test::png();
  w.srv.on("POST", "/", {Reply::text(png, 200, "image/png")});
  // The input is untidy on purpose: extra slashes after the base URL, spaces round the secret and
  // 99 steps. The request must still arrive at "/", carry the trimmed secret and ask for 20 steps,
  // the figure sent for sdxl-base.
  const std::string got = generate_image(w.srv.base_url() + "//", " s3cret ", "A photograph of: x",
                                         w.opts({.steps = 99, .model_key = "sdxl-base"}));
  EXPECT_EQ(got, png);
  const auto req = w.srv.requests("/").at(0);
  EXPECT_EQ(req.header("X-Auth-Token"), "s3cret");
  // An empty query shows that neither the secret nor the prompt travels in the URL.
  EXPECT_EQ(req.query, "");
  // The body is compared as text, so the order of the keys and the spacing count too. Width and
  // height weren't given, so 1280 by 720 are the defaults.
  EXPECT_EQ(
      req.body,
      R"({"prompt": "A photograph of: x", "model": "sdxl-base", "steps": 20, "width": 1280, "height": 720})");
}

// Runs one request and turns its outcome into text, with a prefix that tells which exception type
// arrived. The quota type is caught first so that the more general handler can't claim it. Any
// other exception passes through and fails the test.
std::string failure(Worker& w, GenerateOptions o = {}) {
  try {
    generate_image(w.srv.base_url(), "s3cret-value", "p", w.opts(o));
  } catch (const QuotaExhaustedError& e) {
    return std::string("quota: ") + e.what();
  } catch (const CloudflareImageError& e) {
    return std::string("error: ") + e.what();
  }
  // Reached when an image came back; it matches none of the expected starts, so an unexpected
  // success fails its row.
  return "(none)";
}

// The second row needs both its answers: the 502 is retried although its text contains 4006, then
// the 400 ends the call, and neither counts as a spent allowance. An HTML page isn't quoted; a
// general message with the status stands in for it. A secret echoed by the Worker comes out as
// ***.
TEST(CfImageRoute, FailuresBecomeSentences) {
  struct Case {
    std::vector<Reply> replies;
    const char* starts;
  } cases[] = {
      {{Reply::json({{"error", "4006: you have used up your daily free allocation"}}, 429)},
       "quota: Cloudflare's daily Workers AI allowance"},
      {{Reply::json({{"error", "Workers AI error: 3030: request 9f1a-4006-b2c3, 14006 tokens"}},
                    502),
        Reply::json({{"error", "prompt has 4006.5 weights"}}, 400)},
       "error: Cloudflare Worker image error (HTTP 400): prompt has 4006.5 weights"},
      {{Reply::json({{"error",
                      "The Worker has no AUTH_TOKEN secret. Set it with: wrangler secret put "
                      "AUTH_TOKEN"}},
                    500)},
       "error: The Cloudflare Worker isn't set up: The Worker has no AUTH_TOKEN secret. Set it "
       "with: wrangler secret put AUTH_TOKEN"},
      {{Reply::json({{"error", "Unauthorized"}}, 401)},
       "error: The Cloudflare Worker refused the secret (HTTP 401)"},
      {{Reply::json({{"error", "Not found"}}, 404)}, "error: The Cloudflare Worker has no image"},
      {{Reply::json({{"error", "prompt too long"}}, 400)},
       "error: Cloudflare Worker image error (HTTP 400): prompt too long"},
      {{Reply::text("<html>oops</html>", 400, "text/html")},
       "error: Cloudflare Worker image error (HTTP 400): Cloudflare Worker error (HTTP 400)"},
      {{Reply::json({{"error", "echo s3cret-value"}}, 400)},
       "error: Cloudflare Worker image error (HTTP 400): echo ***"},
      {{Reply::text("not an image", 200, "image/png")},
       "error: The Cloudflare Worker returned no image: "},
      {{Reply::text("", 200, "image/png")}, "error: The Cloudflare Worker returned no image: "},
      {{Reply::text("", 502)},
       "error: Cloudflare Worker kept returning transient errors: Cloudflare Worker HTTP 502 "
       "(transient)"},
  };
  for (auto& c : cases) {
    // A new server for each row keeps the queued answers of one case from reaching the next.
    Worker w;
    w.srv.on("POST", "/", c.replies);
    const std::string got = failure(w);
    // rfind with position 0 can match only at the start, so a row may leave out the rest of a long
    // message.
    EXPECT_EQ(got.rfind(c.starts, 0), 0u) << got;
    EXPECT_EQ(got.find("s3cret-value"), std::string::npos);
  }
}

// The number counts when nothing joins it to a longer token: a neighbouring letter, digit or
// hyphen rules it out. A full stop is allowed at the end, as in "code 4006.", but not before a
// digit, as in "4006.5". The wording matches without the number, whatever its case and despite a
// doubled space.
TEST(CfImageRoute, TheAllowanceMarkerIsTheNumberStandingAloneOrItsWording) {
  struct Case {
    const char* text;
    bool spent;
  } cases[] = {
      {"4006: you have used up your daily free allocation", true},
      {"AiError: 4006", true},
      {"limit (4006)", true},
      {"code 4006.", true},
      {"4006", true},
      {"You have used up your Daily Free  Allocation", true},
      {"14006 tokens", false},
      {"error 40061", false},
      {"request 9f1a-4006-b2c3", false},
      {"weight 4006.5", false},
      {"x4006", false},
      {"4006abc", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_allowance_error(c.text), c.spent) << c.text;
}

TEST(CfImageRoute, TransientFailureThenImage) {
  Worker w;
  const std::string jpg = image_test::jpeg();
  w.srv.on("POST", "/", {Reply::text("", 503), Reply::text(jpg, 200, "image/jpeg")});
  EXPECT_EQ(generate_image(w.srv.base_url(), "s", "p", w.opts()), jpg);
  // Exactly one wait of 3 seconds: the 503 caused it, and the image that followed added none.
  EXPECT_EQ(w.time.sleeps(), (std::vector<double>{3}));
}

TEST(CfImageRoute, UnreachableWorkerAndMissingSettings) {
  testkit::FakeTime time;
  // Nothing listens on this port, so the connection itself fails and no HTTP status ever exists.
  const std::string dead = "http://127.0.0.1:" + std::to_string(testkit::closed_port());
  try {
    generate_image(dead, "s", "p", {.retries = 2, .sleeper = time.sleeper()});
    ADD_FAILURE();
  } catch (const QuotaExhaustedError&) {
    ADD_FAILURE() << "not a quota error";
  } catch (const CloudflareImageError& e) {
    // The whole message is compared, so it must name the kind of failure without adding the
    // address that was tried.
    EXPECT_EQ(std::string(e.what()), "Couldn't reach the Cloudflare Worker (ConnectionError).");
  }
  EXPECT_THROW(generate_image("", "s", "p"), CloudflareImageError);
  // A secret of spaces alone is as good as missing.
  EXPECT_THROW(generate_image("http://x", "  ", "p"), CloudflareImageError);
  // An unknown model is an error here, not a reason to use DEFAULT_MODEL.
  EXPECT_THROW(generate_image("http://x", "s", "p", {.model_key = "dall-e"}), CloudflareImageError);
}

}  // namespace
