/*
 * Assembles a list article as one string of editor blocks and supplies the stylesheet and the
 * copy-button script that its interactive form needs. The builder collects blocks in reading order
 * in a vector (intro, note, numbered items under a heading for each facet, conclusion, outbound
 * HTML) and joins them at the end. Outside safe mode the style block goes first and the script
 * block last; safe mode leaves out both and switches to another item renderer. Styles and script
 * meet only through the kzp- class names, so a class renamed in one must be renamed in the other
 * and in the item markup.
 */
#include "publishing/list_blocks.h"

#include "publishing/gutenberg.h"
#include "support/unicode.h"

namespace list_blocks {

namespace detail {

// A namespace-scope constexpr has internal linkage by default; this earlier extern declaration
// gives the constant external linkage, so other translation units can refer to it.
extern const std::string_view ITEM_CSS_RULES;
// The media queries must stay last: their selectors have the same specificity as the rules they
// override, so source order decides. Moved above the hover rule, `transform: none` would lose and
// items would still lift on narrow screens or under reduced motion.
constexpr std::string_view ITEM_CSS_RULES =
    ".kzp-item {\n"
    "  display: flex; align-items: flex-start; gap: 12px;\n"
    "  background: linear-gradient(135deg, #FDFCFA 0%, #F4F1FA 100%);\n"
    "  border: 1px solid #E7E2F0; border-left: 3px solid #B9A9DA;\n"
    "  border-radius: 10px; padding: 14px 16px; margin: 10px 0;\n"
    "  transition: transform .16s ease, box-shadow .16s ease,\n"
    "    border-left-color .16s ease, background .16s ease;\n"
    "}\n"
    ".kzp-item:hover {\n"
    "  background: linear-gradient(135deg, #FFFFFF 0%, #EFE9FA 100%);\n"
    "  border-left-color: #7A5FBF;\n"
    "  transform: translateY(-2px);\n"
    "  box-shadow: 0 6px 18px rgba(90, 70, 150, .13);\n"
    "}\n"
    ".kzp-item-num {\n"
    "  flex: 0 0 auto; font-weight: 700; color: #8B7BB8; min-width: 28px;\n"
    "  font-variant-numeric: tabular-nums; transition: color .16s ease;\n"
    "}\n"
    ".kzp-item:hover .kzp-item-num {\n"
    "  color: #5B4699;\n"
    "}\n"
    ".kzp-item-text {\n"
    "  flex: 1 1 auto; line-height: 1.6;\n"
    "}\n"
    ".kzp-item-text strong {\n"
    "  font-weight: 700;\n"
    "}\n"
    ".kzp-copy-btn {\n"
    "  flex: 0 0 auto; cursor: pointer; border: 1px solid #D6CEE8;\n"
    "  background: #FFFFFF; border-radius: 6px; padding: 6px 12px;\n"
    "  font-size: 13px; font-weight: 600; color: #5B4699; line-height: 1.2;\n"
    "  white-space: nowrap; opacity: .75;\n"
    "  transition: background .15s ease, color .15s ease,\n"
    "    border-color .15s ease, opacity .15s ease, transform .1s ease;\n"
    "}\n"
    ".kzp-item:hover .kzp-copy-btn {\n"
    "  opacity: 1;\n"
    "}\n"
    ".kzp-copy-btn:hover {\n"
    "  background: #7A5FBF; border-color: #7A5FBF; color: #FFFFFF;\n"
    "}\n"
    ".kzp-copy-btn:active {\n"
    "  transform: scale(.95);\n"
    "}\n"
    ".kzp-copy-btn:focus-visible {\n"
    "  outline: 2px solid #5B4699; outline-offset: 2px; opacity: 1;\n"
    "}\n"
    ".kzp-copy-btn.copied {\n"
    "  background: #2E7D52; border-color: #2E7D52; color: #FFFFFF; opacity: 1;\n"
    "}\n"
    "@media (max-width: 560px) {\n"
    "  .kzp-item {\n"
    "    flex-wrap: wrap;\n"
    "  }\n"
    "  .kzp-copy-btn {\n"
    "    margin-left: auto; opacity: 1;\n"
    "  }\n"
    "  .kzp-item:hover {\n"
    "    transform: none;\n"
    "  }\n"
    "}\n"
    "@media (prefers-reduced-motion: reduce) {\n"
    "  .kzp-item, .kzp-copy-btn, .kzp-item-num {\n"
    "    transition: none;\n"
    "  }\n"
    "  .kzp-item:hover {\n"
    "    transform: none;\n"
    "  }\n"
    "}";

// One click listener on the document serves every button, including items added later, by walking
// up from the click target to the button and its item. It copies the trimmed textContent of the
// text element, so neither inline markup nor the item number reaches the clipboard.
std::string copy_script(bool guard) {
  std::string js = "<script>\n(function () {\n";
  // The flag lives on window, so a second copy of the script on the page returns before it
  // registers its listener. Without the guard, two copies would handle each click twice.
  if (guard) {
    js +=
        "  if (window.__kzpCopyInit) { return; }\n"
        "  window.__kzpCopyInit = true;\n";
  }
  // `flash` restores the label from data-label, not from the button's current text: a second click
  // within the 1400 ms would otherwise read "Copied!" and leave it there. The fallback textarea
  // has to be attached to the document before it can be selected, hence the off-screen position.
  js +=
      "  function flash(btn) {\n"
      "    var label = btn.getAttribute('data-label') || 'Copy';\n"
      "    btn.classList.add('copied');\n"
      "    btn.textContent = 'Copied!';\n"
      "    setTimeout(function () {\n"
      "      btn.classList.remove('copied');\n"
      "      btn.textContent = label;\n"
      "    }, 1400);\n"
      "  }\n"
      "  function fallbackCopy(text) {\n"
      "    var area = document.createElement('textarea');\n"
      "    area.value = text;\n"
      "    area.setAttribute('readonly', '');\n"
      "    area.style.position = 'absolute';\n"
      "    area.style.left = '-9999px';\n"
      "    document.body.appendChild(area);\n"
      "    area.select();\n"
      "    try { document.execCommand('copy'); } catch (e) { /* nothing to do */ }\n"
      "    document.body.removeChild(area);\n"
      "  }\n"
      "  document.addEventListener('click', function (event) {\n"
      "    var target = event.target;\n"
      "    var btn = target && target.closest ? target.closest('.kzp-copy-btn') : null;\n"
      "    if (!btn) { return; }\n"
      "    var item = btn.closest('.kzp-item');\n"
      "    var textEl = item ? item.querySelector('.kzp-item-text') : null;\n"
      "    if (!textEl) { return; }\n"
      "    var text = (textEl.textContent || '').trim();\n"
      "    if (navigator.clipboard && navigator.clipboard.writeText) {\n"
      "      navigator.clipboard.writeText(text).then(function () {\n"
      "        flash(btn);\n"
      "      }, function () {\n"
      "        fallbackCopy(text);\n"
      "        flash(btn);\n"
      "      });\n"
      "    } else {\n"
      "      fallbackCopy(text);\n"
      "      flash(btn);\n"
      "    }\n"
      "  });\n"
      "})();\n"
      "</script>";
  return js;
}

}  // namespace detail

const std::string& list_css() {
  // Built on the first call and kept in a function-local static, so the returned reference stays
  // valid after the call and later calls do no work.
  static const std::string css = "\n" + std::string(detail::ITEM_CSS_RULES) + "\n";
  return css;
}

const std::string& list_js() {
  static const std::string js = detail::copy_script(true);
  return js;
}

std::string build_list_article_blocks(std::string_view /*keyword*/, std::string_view intro,
                                      const Facets& facets, const ListArticleOptions& options) {
  std::vector<std::string> blocks;
  if (!options.safe_mode)
    blocks.push_back(gutenberg::html_block("<style>" + list_css() + "</style>"));
  for (auto& b : gutenberg::prose_blocks(intro)) blocks.push_back(std::move(b));
  if (!options.note.empty()) blocks.push_back(gutenberg::paragraph_block(options.note));

  // Declared outside the facet loop so numbering runs through the whole article: facets of 3 and 2
  // items give 1-3 and 4-5.
  long counter = 0;
  for (const auto& [name, items] : facets) {
    // An empty facet gets no heading or image and uses up no number.
    if (items.empty()) continue;
    blocks.push_back(gutenberg::heading_block(name, 2));
    // Images are looked up by the exact facet name; a missing entry or an empty URL just means no
    // image.
    auto it = options.facet_images.find(name);
    if (it != options.facet_images.end() && !it->second.source_url.empty()) {
      const FacetImage& img = it->second;
      // The facet name stands in only when alt is unset; an alt set to the empty string stays
      // empty.
      blocks.push_back(gutenberg::image_block(
          img.source_url, {.media_id = img.id, .alt = img.alt.value_or(name), .caption_html = ""}));
    }
    for (const auto& item : items) {
      ++counter;
      blocks.push_back(options.safe_mode
                           ? gutenberg::list_item_block_safe(counter, item)
                           : gutenberg::list_item_block(counter, item, options.copy_label));
    }
  }

  if (!options.conclusion.empty()) {
    blocks.push_back(gutenberg::separator_block());
    std::string heading = unicode::strip(options.conclusion_heading);
    // A heading of only whitespace is empty after stripping and gets the default too.
    if (heading.empty()) heading = "Final Thoughts";
    blocks.push_back(gutenberg::heading_block(heading, 2));
    for (auto& b : gutenberg::prose_blocks(options.conclusion)) blocks.push_back(std::move(b));
  }
  const std::string outbound = unicode::strip(options.outbound_html);
  if (!outbound.empty()) blocks.push_back(gutenberg::html_block(outbound));
  if (!options.safe_mode) blocks.push_back(gutenberg::html_block(list_js()));

  std::string out;
  // The blank line goes before each block but the first, so three blocks get two separators and
  // the result has none at either end.
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i) out += "\n\n";
    out += blocks[i];
  }
  return out;
}

}  // namespace list_blocks
