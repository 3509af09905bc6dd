// The body passes of the clean-up, run as one chain in the job run's order.
#include "writing/custom_writer_cleanup.h"

namespace custom_writer {

std::string clean_body(std::string_view content, const CleanBodyOptions& o) {
  std::string body = strip_duplicate_title_heading(content, o.titles);
  body = fix_topic_question_in_prose(body, o.topic);
  body = convert_markdown_tables(body);
  body = normalize_heading_levels(body);
  body = ensure_headings(body, o.topic);
  if (o.items_per_section >= 2) body = regroup_list_sections(body, o.items_per_section, o.topic);
  body = fix_markdown_tables(body);
  body = split_long_paragraphs(body, o.max_sentences);
  if (!o.bold_terms.empty()) body = bold_seo_terms(body, o.bold_terms);
  if (o.nofollow_outbound) body = enforce_outbound_nofollow(body, o.site_url);
  return body;
}

}  // namespace custom_writer
