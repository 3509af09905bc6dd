// The image-prompt writers: which model writes image prompts, one prompt per
// picture, and the prompts of a whole article in one call. A reply is
// untrusted text: it is cleaned, and whatever is unusable is replaced by the
// rule-based prompt of the image back-end, entry by entry.
#include <map>

#include "images/cf_image_client.h"
#include "lists/openai_client.h"
#include "support/json_io.h"
#include "support/openai_models.h"
#include "support/regex.h"
#include "support/settings_keys.h"
#include "support/unicode.h"

namespace openai_client {
namespace {

// Surrounding white space, then the double quotes at both ends, then every asterisk.
std::string clean_reply(std::string_view reply) {
  // White space goes first because quotes behind it would not be at the ends and would stay. White
  // space just inside the quotes survives this step; the callers' collapse_ws or strip deals with
  // it.
  std::string t = unicode::strip_chars(unicode::strip(reply), "\"");
  std::string out;
  // Going byte by byte is fine for UTF-8 text, since the byte of an asterisk never occurs inside a
  // multi-byte character.
  for (char c : t)
    if (c != '*') out += c;
  return out;
}

// Turns line breaks, tabs and runs of spaces into single spaces and drops those at the ends, so a
// reply spread over several lines becomes one line. Blank text gives an empty string.
std::string collapse_ws(std::string_view s) { return unicode::join(unicode::split_ws(s), " "); }

// ", " and the style hint; else ", " and the default look unless the user's
// image instructions set the look; else nothing.
std::string look_suffix(std::string_view style_hint, std::string_view extra) {
  const std::string hint = unicode::strip(style_hint);
  // A style hint wins even when the user gave image instructions; a hint of only spaces counts as
  // none.
  if (!hint.empty()) return ", " + hint;
  // Tested without stripping, so `extra` must arrive already stripped, as both callers pass it;
  // otherwise a few spaces would suppress the default look.
  if (extra.empty()) return ", " + std::string(cf_image_client::DEFAULT_LOOK);
  return "";
}

// The first four entries, without the blank ones, each as "- " and the entry.
std::vector<std::string> first_four_non_blank(const std::vector<std::string>& items) {
  std::vector<std::string> out;
  // The limit is on the position, not on the number kept: of "", "a", "b", "c", "d" the result is
  // a, b, c, and "d" is never looked at. Entries come back unstripped and without a marker; each
  // caller adds its own "- " or "; ".
  for (std::size_t i = 0; i < items.size() && i < 4; ++i)
    if (!unicode::strip(items[i]).empty()) out.push_back(items[i]);
  return out;
}

// Builds the user prompt for one picture. The two modes differ in what may steer the scene: the
// Pinterest branch shows the sample lines, the other ignores `samples` and leans on the topic and
// the user's instructions. `label` and `extra` are expected stripped, and an empty `extra` leaves
// its paragraph out.
std::string single_prompt(std::string_view topic, const std::string& label,
                          const std::string& samples, const std::string& extra, bool pinterest) {
  std::string p = "You are writing a prompt for a text-to-image AI model, not article prose.\n\n";
  if (pinterest) {
    p += "The image illustrates a Pinterest-style idea or section called '" + label +
         "' from an article about '" + std::string(topic) +
         "'. Here are real lines from that specific idea/section, for visual context only (do not "
         "quote them):\n";
    p += samples.empty() ? "(no sample lines available)" : samples;
    p += "\n\n";
    p += "Write one detailed, visually specific image-generation prompt, normally about 50\u201380 "
         "words. "
         "Use the specific idea/section to determine the concrete subject, composition, setting, "
         "action, important objects, lighting, and atmosphere. "
         "Make it directly renderable and avoid abstract symbolism. "
         "When a human figure appears, clearly describe relevant visible details such as adult age "
         "range when useful, clothing, hairstyle, posture, expression, action, and placement in "
         "the composition; do not use a vague placeholder such as 'a person'. "
         "CRITICAL: if the article's topic names a body type, size, age range, or other "
         "demographic the images are FOR, state that detail explicitly whenever a person appears. "
         "Do not mention article, section, caption, quote, pun, or other meta-commentary, and do "
         "not include quotation marks. ";
    if (!extra.empty())
      p += "\n\nThe user's Image Instructions below are mandatory and take priority over these "
           "defaults. Follow them closely: " +
           extra + "\n\n";
  } else {
    p += "The article's overall topic is '" + std::string(topic) +
         "'. The current image label is '" + label + "'. ";
    p += "This is a normal Custom Writer article, NOT a Pinterest idea article. "
         "Do not treat the label as a separate scene brief and do not infer or force a scene from "
         "section prose. "
         "Instead, write a detailed image prompt that faithfully follows the user's Image "
         "Instructions and the overall article topic. "
         "The label may help choose the main subject, but it must not override the user's visual "
         "instructions. "
         "Aim for roughly 50\u201380 words, with specific subject, composition, setting only when "
         "requested or naturally useful, important visual details, lighting, and atmosphere. "
         "When a human figure appears, clearly describe relevant visible details rather than using "
         "a vague 'person'. "
         "Do not invent unnecessary demographic details. "
         "No article/meta-commentary or quotation marks. ";
    if (!extra.empty())
      p += "\n\nThe user's Image Instructions below are mandatory and take priority over all "
           "default visual guidance: " +
           extra + "\n\n";
  }
  // The whole reply becomes the image prompt, so any introduction the model added would end up in
  // it.
  p += "Respond with ONLY the finished image prompt, nothing else.";
  return p;
}

// Builds one request for all pictures. The user's instructions are taken from `extra`, the
// stripped text, and not from `o.extra_instructions`. The numbers printed before the sections are
// the keys by which the reply is matched back to them.
std::string batch_prompt(std::string_view topic, const std::vector<SectionRecord>& sections,
                         const std::string& extra, const BatchPromptOptions& o) {
  const std::string n = std::to_string(sections.size());
  auto label_of = [&](const SectionRecord& s) {
    const std::string h = unicode::strip(s.heading);
    // A blank heading falls back to the topic, so no line shows an empty label.
    return h.empty() ? std::string(topic) : h;
  };
  std::vector<std::string> lines;
  std::string p = "You are writing detailed prompts for a text-to-image AI model.\n\n";
  if (o.pinterest_mode) {
    for (std::size_t i = 0; i < sections.size(); ++i) {
      const SectionRecord& s = sections[i];
      // Numbering starts at 0, so three sections are listed as 0, 1 and 2. The reader uses the
      // returned "i" directly as an index into `sections`; starting at 1 here would shift every
      // prompt by one picture.
      std::string line = std::to_string(i) + ". Section \"" + label_of(s) + "\"";
      const std::string context = unicode::strip(s.context);
      // The section's own prose wins, cut at 650 to keep a request with many sections bounded.
      // Sample lines are used only when that prose is blank, and with neither the line ends after
      // the label.
      if (!context.empty()) {
        line += " -- section content: " + unicode::prefix(context, 650);
      } else if (!s.samples.empty()) {
        line += " -- sample lines: " + unicode::join(first_four_non_blank(s.samples), "; ");
      }
      lines.push_back(std::move(line));
    }
    p += "These are " + n + " Pinterest-style ideas from an article about '" + std::string(topic) +
         "', each needing one image. ";
    p += "For EACH idea, use its own supplied content to create a distinct, directly renderable "
         "image prompt of roughly 50\u201380 words. "
         "Describe concrete subject, composition, setting, action, important objects, lighting, "
         "and atmosphere. "
         "When humans appear, describe relevant visible details rather than vague placeholders. "
         "Do not quote the supplied prose or mention article/section/meta terms. ";
    if (o.diversify)
      p += "CRITICAL: make every Pinterest idea visually distinct: vary framing, environment, "
           "pose/action, focal detail, supporting objects, and lighting. ";
    if (!extra.empty())
      p += "\n\nThe user's Image Instructions are mandatory and take priority over defaults: " +
           extra + "\n\n";
    p += "Ideas:\n" + unicode::join(lines, "\n");
    // The reader accepts just this shape: an array of objects with an integer "i" and a text
    // "prompt". Change the key names here and in generate_image_prompts_batch together.
    p += "\n\nRespond with ONLY a JSON array of exactly " + n +
         " objects: [{\"i\": <section number>, \"prompt\": \"<finished image prompt>\"}].";
  } else {
    // Only headings are listed here; context and samples stay out of the prompt even if the caller
    // filled them in.
    for (std::size_t i = 0; i < sections.size(); ++i)
      lines.push_back(std::to_string(i) + ". Image label \"" + label_of(sections[i]) + "\"");
    p += "The overall article topic is '" + std::string(topic) + "'. ";
    p += "This is a normal Custom Writer article, NOT a Pinterest idea article. "
         "Do NOT use section prose as a scene brief and do NOT force each image into a "
         "section-specific scene. "
         "Use the overall topic and each image label only as light subject guidance, while "
         "following the user's Image Instructions as the controlling visual requirements. "
         "Write each finished prompt at roughly 50\u201380 words with concrete visual detail, "
         "composition, lighting, and atmosphere as appropriate. "
         "When humans appear, describe relevant visible details rather than vague placeholders. "
         "Do not add article/meta commentary. ";
    if (!extra.empty())
      p += "\n\nThe user's Image Instructions are mandatory and take priority over all defaults: " +
           extra + "\n\n";
    p += "Image labels:\n" + unicode::join(lines, "\n");
    p += "\n\nRespond with ONLY a JSON array of exactly " + n +
         " objects: [{\"i\": <image number>, \"prompt\": \"<finished image prompt>\"}].";
  }
  return p;
}

// The entries of a reply that should hold a JSON array; none when it does not.
Json reply_entries(std::string text) {
  text = unicode::strip(text);
  // Removes a Markdown code fence: an opening one with its optional language word, and a closing
  // one at the end of the text.
  if (text.starts_with("```"))
    text = unicode::strip(rx::cached("^```[a-zA-Z]*\\n?|```\\s*$").sub("", text));
  const std::size_t open = text.find('[');
  const std::size_t close = text.rfind(']');
  // Keeps the text from the first "[" to the last "]", so `Here: [{"i": 0}] Done` becomes `[{"i":
  // 0}]`. If either bracket is missing, the text goes to the parser as it is. A "]" that comes
  // before the "[" is handled apart because the unsigned subtraction would wrap.
  if (open != std::string::npos && close != std::string::npos)
    text = close < open ? std::string() : text.substr(open, close - open + 1);
  auto j = json_io::try_parse(text);
  // Valid JSON that is not an array, such as a single object, also counts as no entries, so the
  // caller can loop over the result without checking it.
  if (!j || !j->is_array()) return Json::array();
  return *j;
}

}  // namespace

std::optional<std::string> image_prompt_model(const config_manager::Config& cfg) {
  return cfg.read([](const Json& map) -> std::optional<std::string> {
    // Lower-cased, so the engine names match in any letter case.
    const std::string engine = unicode::lower(settings_keys::text(map, "image_prompt_engine"));
    if (engine == "plain") return std::nullopt;
    if (engine == "gemini") return settings_keys::text(map, "image_prompt_gemini_model");
    if (engine == "openai")
      return openai_models::strip_hint(settings_keys::text(map, "image_prompt_openai_model"));
    // Any other engine value uses the model that writes the articles.
    return settings_keys::writing_model(map);
  });
}

std::string generate_image_prompt(std::string_view api_key, std::string_view model,
                                  std::string_view topic, const ImagePromptOptions& o) {
  std::string label = unicode::strip(o.facet_name);
  if (label.empty()) label = unicode::strip(topic);
  std::vector<std::string> sample_lines;
  for (const auto& s : first_four_non_blank(o.sample_items)) sample_lines.push_back("- " + s);
  const std::string extra = unicode::strip(o.extra_instructions);
  const std::string prompt =
      single_prompt(topic, label, unicode::join(sample_lines, "\n"), extra, o.pinterest_mode);

  // The formatting rules are switched off because chat would otherwise append them to this prompt
  // by default.
  const std::string reply =
      chat(api_key, model, IMAGE_PROMPT_SYSTEM, prompt,
           {.max_tokens = 180, .temperature = 0.8, .apply_format_rules = false});
  const std::string cleaned = clean_reply(reply);
  // Overlong text is rejected whole, not cut. The rule-based prompt receives the style hint as an
  // argument, so look_suffix is added only to model-written text.
  if (unicode::strip(cleaned).empty() || unicode::length(cleaned) > MAX_IMAGE_PROMPT_CHARS)
    return cf_image_client::build_image_prompt(topic, o.facet_name, o.style_hint);
  return collapse_ws(cleaned) + look_suffix(o.style_hint, extra);
}

std::vector<std::string> generate_image_prompts_batch(std::string_view api_key,
                                                      std::string_view model,
                                                      std::string_view topic,
                                                      const std::vector<SectionRecord>& sections,
                                                      const BatchPromptOptions& o) {
  // No pictures means no chat call.
  if (sections.empty()) return {};
  const std::size_t n = sections.size();
  const std::string extra = unicode::strip(o.extra_instructions);
  const std::string prompt = batch_prompt(topic, sections, extra, o);

  Json entries = Json::array();
  try {
    // The budget grows with the batch, 180 tokens a picture: five pictures allow 900.
    const std::string reply = chat(api_key, model, IMAGE_PROMPT_SYSTEM, prompt,
                                   {.max_tokens = 180 * static_cast<std::int64_t>(n),
                                    .temperature = 0.8,
                                    .apply_format_rules = false});
    entries = reply_entries(reply);
  } catch (const std::exception&) {
    // A failed call or an unreadable reply: every picture gets its rule-based prompt.
    entries = Json::array();
  }

  // Keyed by section number, so the order of the reply does not matter and a section the model
  // skipped simply has no key.
  std::map<std::size_t, std::string> accepted;
  for (const Json& e : entries) {
    // These checks must precede the lookups below, because [] on a const object requires the key
    // to exist.
    if (!e.is_object() || !e.contains("i") || !e.contains("prompt")) continue;
    const Json& i = e["i"];
    const Json& p = e["prompt"];
    // An index sent as text ("2") or as a fraction (2.0) is skipped, not converted.
    if (!i.is_number_integer() || !p.is_string()) continue;
    // With n = 3 the indexes 0 to 2 pass, while 3 and -1 are skipped. Unsigned values are compared
    // as unsigned because a huge one read as signed could turn negative.
    if (i.is_number_unsigned()
            ? i.get<std::uint64_t>() >= n
            : (i.get<std::int64_t>() < 0 || static_cast<std::uint64_t>(i.get<std::int64_t>()) >= n))
      continue;
    const std::size_t idx = static_cast<std::size_t>(i.get<std::int64_t>());
    // The first non-blank prompt for an index wins. A blank one does not take the place, so a
    // later duplicate with text can still fill it.
    if (accepted.count(idx) || unicode::strip(p.get<std::string>()).empty()) continue;
    accepted[idx] = p.get<std::string>();
  }

  std::vector<std::string> out;
  // Walks the sections, not the reply, so the result always has n prompts in the order of the
  // pictures.
  for (std::size_t i = 0; i < n; ++i) {
    const SectionRecord& s = sections[i];
    // Used only for the rule-based prompt; an accepted prompt already carries its subject.
    const std::string heading = s.heading.empty() ? std::string(topic) : s.heading;
    std::string finished;
    if (auto it = accepted.find(i); it != accepted.end()) {
      finished = collapse_ws(clean_reply(it->second));
      // Measured before the look is added, so a finished prompt may be somewhat longer than the
      // limit.
      if (unicode::length(finished) > MAX_IMAGE_PROMPT_CHARS) finished.clear();
    }
    // Empty covers three cases: no accepted entry, text that cleaning reduced to nothing (such as
    // only asterisks), and text over the limit.
    out.push_back(finished.empty()
                      ? cf_image_client::build_image_prompt(topic, heading, o.style_hint)
                      : finished + look_suffix(o.style_hint, extra));
  }
  return out;
}

}  // namespace openai_client
