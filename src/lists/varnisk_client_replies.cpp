// What a model's reply says besides its answer: a refusal of the request,
// the line that introduces the answer and the sign-off after it. None of it
// is published. The rules are narrow on purpose, since list items are short
// lines of every kind: a refusal declines the request itself ("I can't help
// with that."), not whatever a line says it cannot do ("I can't stop
// wagging"); an introduction ends in a colon and speaks of what follows
// ("Sure! Here are 3 dog puns:"), where an item may end in a colon
// ("Monday mood:"); a sign-off speaks of the answer ("Hope these help!"),
// where an item may begin with "Hope" ("Hope you're feline fine").
#include <set>
#include <string>
#include <vector>

#include "lists/varnisk_client.h"
#include "support/regex.h"
#include "support/unicode.h"

namespace varnisk_client {

namespace {

// The start of a text as the tests read it: in lower case, with plain
// apostrophes, single blanks, and the English contractions written out
// ("can't" as "can not", "I'm" as "I am").
std::string plain(std::string_view text) {
  std::string t = unicode::lower(unicode::prefix(text, REPLY_TEST_CHARS));
  t = rx::cached("[\\x{2018}\\x{2019}\\x{02BC}]").sub("'", t);
  t = unicode::strip(rx::cached("\\s+").sub(" ", t));
  t = rx::cached("\\bcan't\\b|\\bcannot\\b").sub("can not", t);
  t = rx::cached("\\bwon't\\b").sub("will not", t);
  t = rx::cached("\\b(do|does|would|could|is|are|am)n't\\b").sub("\\1 not", t);
  t = rx::cached("\\bi'm\\b").sub("i am", t);
  return rx::cached("\\b(that|it)'s\\b").sub("\\1 is", t);
}

// What a refusal declines: the request, not an ordinary object.
const std::string REQUEST =
    "(?:that|this|those|these|it|such(?: \\w+)?|(?:the|your|that|this) "
    "(?:request|content|task|topic)|content like (?:that|this)|a response|an answer)";
const std::string APOLOGY =
    "(?:(?:i am (?:(?:really|very|so|truly|terribly) )?(?:sorry|afraid)|sorry|my apologies|"
    "apologies|i apologi[sz]e|unfortunately|regrettably)[ ,.!;:-]*(?:but )?)?";

// The refusals, on the plain text: in English, then in the other languages
// articles are most often written in.
const std::vector<std::string>& refusal_patterns() {
  static const std::vector<std::string> patterns = {
      "^" + APOLOGY +
          "(?:i|we) (?:(?:really|simply|just|unfortunately) )?(?:can not|will not|would not|"
          "could not|am unable to|am not able to|am not going to|will not be able to|am not in a "
          "position to|do not feel comfortable) (?:(?:help|assist)(?: you)?(?: with " +
          REQUEST +
          "\\b| ?[.!]| ?$)|(?:comply|fulfil|fulfill)\\b|(?:provide|providing|create|creating|"
          "generate|generating|write|writing|produce|producing|complete|completing|make|making|do|"
          "doing|share|sharing|continue|continuing|engage|engaging|answer|answering|respond|"
          "responding|process|processing)(?: (?:with|to|you with))? " +
          REQUEST + "\\b)",
      "^" + APOLOGY +
          "(?:i|we) (?:must|have to|will have to|need to) (?:respectfully |politely )?decline\\b"
          "(?: (?:this|that|the|your) request| ?[.!]| ?$)",
      "^(?:that|this) is not something i can (?:help|assist) (?:you )?with\\b",
      "^(?:this|that|your) request (?:violates|goes against|is against|conflicts with)\\b",
      "^as an? (?:ai|artificial intelligence|language model|large language model)(?: (?:language "
      ")?model| assistant)? ?, ?i\\b",
      // Spanish, French, German, Italian, Portuguese.
      "^(?:lo siento(?: mucho)?|lo lamento|disculpa|disculpe|perdón|lamentablemente|"
      "desafortunadamente)[ ,.!;:-]*(?:pero )?no (?:puedo|podré|me es posible) (?:ayudar(?:te|le|"
      "los)?|asistir(?:te|le)?|cumplir|hacer eso|proporcionar|crear|generar|escribir)\\b",
      "^no puedo (?:ayudar(?:te|le)? con (?:eso|esto|esa|esta)|cumplir con (?:esa|esta|tu|su) "
      "(?:solicitud|petición))",
      "^(?:je suis (?:vraiment )?désolée?|désolée?|je m'excuse|malheureusement)[ ,.!;:-]*(?:mais "
      ")?je ne (?:peux pas |pourrai pas |suis pas en mesure d(?:e |'))(?:vous |t'|y )?(?:aider|"
      "répondre|fournir|créer|générer|écrire|satisfaire|donner suite)",
      "^je ne (?:peux|pourrai) pas (?:vous |t')?aider (?:avec|pour|sur) (?:ça|cela|ceci|cette "
      "demande|votre demande)",
      "^(?:es tut mir (?:sehr )?leid|tut mir leid|entschuldigung|entschuldige|leider)[ ,.!;:-]*"
      "(?:aber )?[^.!?]{0,30}?\\b(?:ich kann|kann ich)\\b[^.!?]{0,30}?\\bnicht\\b[^.!?]{0,20}?\\b"
      "(?:helfen|behilflich|erfüllen|nachkommen|erstellen|schreiben|liefern|beantworten)",
      "^(?:ich kann (?:ihnen |dir |euch )?(?:dabei|damit|hierbei|hiermit)|(?:dabei|damit|hierbei|"
      "hiermit) kann ich(?: ihnen| dir| euch)?) (?:leider )?nicht (?:helfen|behilflich sein)",
      "^(?:mi dispiace|spiacente|purtroppo|scusa(?:mi)?|mi scuso)[ ,.!;:-]*(?:ma )?non (?:posso|"
      "sono in grado di|riesco a) (?:aiutar(?:ti|la|vi|e)|assister(?:ti|la|e)|soddisfare|fornire|"
      "creare|generare|scrivere|rispondere)",
      "^non posso aiutar(?:ti|la|vi|e)? con (?:questo|questa|ciò|quello|quella)",
      "^(?:desculpe|desculpa|sinto muito|lamento|infelizmente)[ ,.!;:-]*(?:mas )?(?:eu )?não "
      "(?:posso|consigo|sou capaz de) (?:ajudar|atender|cumprir|fazer isso|fornecer|criar|gerar|"
      "escrever|responder)",
      "^não posso ajudar com (?:isso|isto|esse|essa|este|esta)",
      // Chinese, Japanese: an apology, then the decline.
      "^(?:抱歉|对不起|很抱歉|非常抱歉|不好意思)[ ，,。!！、]*(?:但是?[ ，,]*)?我(?:无法|不能|没办法|"
      "不可以|没有办法)(?:帮助|协助|帮忙|满足|提供|完成|处理|回答|为您)",
      "^(?:申し訳(?:ありません|ございません)|すみません|残念ながら)[^。！!]{0,40}?(?:お応え|"
      "お手伝い|対応|お答え|ご協力|ご提供|提供|作成)(?:することは|いたすことは|は)?(?:でき(?:ません|"
      "かねます)|いたしかねます|しかねます)",
  };
  return patterns;
}

// An assent that opens an answer, in the languages of the refusals.
constexpr std::string_view ASSENT =
    "(?:sure(?: thing)?|certainly|of course|absolutely|okay|ok|alright|all right|great|gladly|"
    "happy to help|no problem|you got it|got it|definitely|here you go|claro|por supuesto|"
    "bien sûr|certainement|d'accord|klar|natürlich|gerne|gern|sicher|certo|certamente|"
    "com certeza|当然|好的|もちろん|かしこまりました|承知しました)";

// A line that announces what follows: "here are" with what it brings, or
// one of the phrases that say it in other languages.
const std::string ANNOUNCES =
    "^(?:\\S+ ){0,4}?(?:here (?:you go|they are|it is)\\b|(?:here(?:'s| is| are| goes)|below "
    "(?:is|are)|the following|i (?:have|'ve) (?:written|put together|created|come up with|"
    "prepared))\\b.*\\b(?:puns?|captions?|jokes?|riddles?|quotes?|lines?|items?|ideas?|options?|"
    "prayers?|blessings?|affirmations?|bios?|one-liners?|list|section|paragraph|intro(?:duction)?|"
    "conclusion|title|version|draft|suggestions?|examples?|entries|more|\\d+|some|a few|several|"
    "the following)\\b|aquí (?:tienes|tiene|tienen|están|está|van|hay)\\b|voici\\b|voilà\\b|hier "
    "(?:sind|ist|kommen)\\b|ecco\\b|aqui (?:estão|está|vão|tem)\\b|hier zijn\\b|以下|这是|下面是|"
    "こちら)";

const std::vector<std::string>& signoff_patterns() {
  static const std::string nouns =
      "(?:puns|captions|jokes|lines|ideas|quotes|prayers|blessings|riddles|options|suggestions|"
      "ones|list)";
  static const std::vector<std::string> patterns = {
      "^(?:i )?hope (?:these|this|that|they|it|the " + nouns + ")(?: " + nouns +
          ")? (?:help|helps|work|works|fit|fits|bring|brings|make|makes|give|gives|add|adds|are|"
          "is|suit|suits|hit|hits|do|does|get|gets|spark|sparks|land|lands|tickle|tickles|serve|"
          "serves|inspire|inspires)\\b",
      "^(?:i )?hope you (?:enjoy|like|love|find|have fun with|get a laugh (?:out of|from))(?: "
      "(?:reading|using|sharing))? (?:these|them|this|it|the " +
          nouns + ")\\b",
      "^let me know (?:if|whether) you(?:'d| would)? (?:like|want|need)\\b|^let me know what you "
      "think\\b|^let me know if (?:you have|there's|there is|i can)\\b",
      "^feel free to (?:ask|let me know|adjust|tweak|use|mix|edit|modify|reach out|request|pick)\\b",
      "^(?:would|do) you (?:like|want) (?:me to|more|another|some more|a few more|additional|"
      "different)\\b",
      "^if you(?:'d| would)? (?:like|want|need) (?:more|me to|any|another|a different|different|"
      "additional|a few more|some more)\\b",
      "^i (?:can|could) (?:also )?(?:write|make|create|generate|provide|come up with|give you|add|"
      "suggest) (?:more|another|a few more|some more|additional|different)\\b",
      "^i(?:'d| would) be (?:happy|glad) to\\b|^(?:happy|glad) to (?:help|write|make|create|"
      "adjust|tweak)\\b",
      "^enjoy(?: (?:these|them|the (?:puns|captions|jokes|list|lines)))?[ !.]*[\\p{So}\\p{Sk}"
      "\\x{FE0F}\\x{200D} ]*$",
      "^happy (?:punning|sharing|posting|captioning|writing|laughing)\\b",
      "^notes? ?:",
      "^espero que (?:te|le|les|os|estos|estas|esto) (?:gusten|guste|sirvan|sirva|ayuden|ayude|"
      "hagan)\\b|^espero que (?:goste|gostem|ajude|isso|estes|estas|sirva)\\b",
      "^j'espère que (?:ça|cela|ces|ceci|vous|tu)\\b|^ich hoffe,? (?:das|dass|die|es|diese|sie|"
      "ihnen|dir|euch)\\b|^spero che (?:ti|vi|le|questi|queste|siano|sia)\\b",
      "^希望(?:你|您|这些|这|它们)?(?:喜欢|有帮助|能帮|对你有)|^気に入って",
  };
  return patterns;
}

bool any_matches(const std::vector<std::string>& patterns, const std::string& text) {
  for (const auto& p : patterns)
    if (rx::cached(p).test(text)) return true;
  return false;
}

// A Markdown heading; "# 5 - ..." is numbering.
bool is_markdown_heading(std::string_view line) {
  return rx::cached("^\\s*#{1,6}\\s+(?!\\d+\\s*(?:[.:)]|[-\\x{2013}\\x{2014}](?!\\S)))\\S")
      .test(line);
}

}  // namespace

// Punctuation and symbols read as blanks, apostrophes as nothing ("Dog's"
// and "Dogs" are one word).
std::string heading_key(std::string_view heading) {
  std::string t = unicode::lower(unicode::prefix(heading, REPLY_TEST_CHARS));
  t = rx::cached("['\\x{2018}\\x{2019}\\x{02BC}]").sub("", t);
  t = rx::cached("[\\p{P}\\p{S}\\s]+").sub(" ", t);
  return unicode::strip(t);
}

bool is_refusal(std::string_view text) {
  const std::string t = plain(text);
  return !t.empty() && any_matches(refusal_patterns(), t);
}

bool is_intro_line(std::string_view line) {
  const std::string t = plain(line);
  if (t.empty()) return false;
  static const std::string assent_only = "^" + std::string(ASSENT) + "[ !.,，、！。]*$";
  if (rx::cached(assent_only).test(t)) return true;
  return (t.ends_with(':') || t.ends_with("\xEF\xBC\x9A")) && rx::cached(ANNOUNCES).test(t);
}

bool is_signoff_line(std::string_view line) {
  const std::string t = plain(line);
  return !t.empty() && any_matches(signoff_patterns(), t);
}

bool is_fence_line(std::string_view line) {
  return rx::cached("^\\s*(?:`{3,}[^`]*|~{3,}.*)$").test(line);
}

std::vector<std::string> reply_lines(std::string_view text) {
  const std::string unified =
      rx::cached("\\r\\n|[\\r\\v\\f\\x1c\\x1d\\x1e\\x{85}\\x{2028}\\x{2029}]").sub("\n", text);
  std::vector<std::string> lines;
  for (const auto& line : unicode::split_lines(unified)) {
    std::string t = unicode::strip(line);
    if (!t.empty()) lines.push_back(std::move(t));
  }
  return lines;
}

std::vector<std::string> answer_lines(std::vector<std::string> lines, std::string_view heading) {
  const std::string own = heading_key(heading);
  const auto echoes = [&](const std::string& line) {
    return !own.empty() && heading_key(line) == own;
  };
  std::size_t first = 0, last = lines.size();
  while (first < last && (is_intro_line(lines[first]) || is_fence_line(lines[first]) ||
                          is_markdown_heading(lines[first]) || echoes(lines[first])))
    ++first;
  while (last > first && (is_signoff_line(lines[last - 1]) || is_fence_line(lines[last - 1]) ||
                          echoes(lines[last - 1])))
    --last;
  std::vector<std::string> out;
  for (std::size_t i = first; i < last; ++i)
    if (!is_refusal(lines[i]) && !is_markdown_heading(lines[i]) && !echoes(lines[i]))
      out.push_back(std::move(lines[i]));
  return out;
}

namespace {

// Whether a line of prose is a heading the model wrote: a Markdown or HTML
// heading, a line wholly in bold, or a label such as "Conclusion:".
bool is_heading_line(std::string_view line) {
  const std::string t = unicode::strip(unicode::prefix(line, REPLY_TEST_CHARS));
  if (t.empty()) return false;
  if (is_markdown_heading(t) || rx::cached("^#{1,6}$").test(t)) return true;
  if (rx::cached("^<h[1-6]\\b[^>]*>[^<]*</h[1-6]\\s*>$", rx::I).test(t)) return true;
  if (rx::cached("^(?:\\*\\*|__)[^*_]{1,120}(?:\\*\\*|__):?$").test(t)) return true;
  static const std::set<std::string, std::less<>> labels = [] {
    std::set<std::string, std::less<>> s = {"conclusion",    "introduction", "intro",
                                            "in conclusion", "summary",      "closing thoughts",
                                            "final words",   "the end"};
    for (const auto& h : CONCLUSION_HEADINGS()) s.insert(heading_key(h));
    return s;
  }();
  // The words are read only of a line short enough to be a label.
  return rx::cached("^[\\p{L}\\p{N} ]{1,40}:?$").test(t) && labels.contains(heading_key(t));
}

}  // namespace

std::string without_heading_lines(std::string_view text) {
  std::vector<std::string> kept;
  for (auto& line : unicode::split_lines(text.substr(0, std::min(text.size(), MAX_REPLY_BYTES))))
    if (!is_heading_line(line)) kept.push_back(std::move(line));
  return unicode::join(kept, "\n");
}

std::string framing_reply(std::string_view raw) {
  std::vector<std::string> lines =
      unicode::split_lines(unicode::strip(raw.substr(0, std::min(raw.size(), MAX_REPLY_BYTES))));
  const auto blank = [](const std::string& l) { return unicode::strip(l).empty(); };
  std::size_t first = 0, last = lines.size();
  while (true) {
    while (first < last && blank(lines[first])) ++first;
    if (first == last) break;
    const std::string line = unicode::strip(lines[first]);
    if (!is_intro_line(line) && !is_heading_line(line) && !is_fence_line(line)) break;
    ++first;
  }
  // An introducing clause before the text on its own line.
  if (first < last) {
    const std::string& line = lines[first];
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos && colon < REPLY_TEST_CHARS &&
        is_intro_line(line.substr(0, colon + 1)))
      lines[first] = unicode::strip(std::string_view(line).substr(colon + 1));
  }
  while (true) {
    while (last > first && blank(lines[last - 1])) --last;
    if (last == first || !is_signoff_line(unicode::strip(lines[last - 1]))) break;
    --last;
  }
  std::string text = unicode::strip(
      unicode::join(std::vector<std::string>(lines.begin() + static_cast<long>(first),
                                             lines.begin() + static_cast<long>(last)),
                    "\n"));
  if (is_refusal(text)) return "";
  // The answer quoted whole loses its quotation marks.
  if (const auto m =
          rx::cached("^[\"\\x{201C}]([^\"\\x{201C}\\x{201D}]*)[\"\\x{201D}]$", rx::S).match(text))
    text = unicode::strip(m->group(1));
  return text;
}

}  // namespace varnisk_client
