#pragma once
// The Varnisk facet preview: how a topic would be split into facets, with the
// count plan, the research lines and the coverage gaps, without generating
// any item. It runs on a worker thread with the values the screen read when
// the user pressed the button, and reports back only through its callbacks.
#include <functional>
#include <string>
#include <vector>

#include "lists/varnisk_client.h"
#include "runs/list_research.h"
#include "support/log.h"

namespace list_preview {

// What the preview works from, all read when it was started.
struct Request {
  std::string topic;
  long long target = 0;  // items per article
  varnisk_client::CountPlan plan;
  std::string api_key;       // trimmed
  std::string model;         // without the menu's hint
  std::string style_prompt;  // the effective style prompt
  std::string content_type;
  list_research::Settings research;
};

// How the preview reports. `research` carries the log of every line as it
// happens (the header, the plan, the research, an error); `listing` gets the
// facet listing once, after every one of those lines, and is not called when
// the facets could not be made.
struct Callbacks {
  list_research::Context research;
  std::function<void(std::vector<std::string> lines)> listing;
};

// The preview of one topic (worker thread). Never raises for a failed step:
// a facet failure is logged as "  ERROR: <sentence>" and ends it. A model
// that is a section header of the model menu ends it so before any call.
void run(const Request& request, const Callbacks& callbacks);

// The listing of the facets: name, vocabulary and avoided words of each,
// then the coverage gaps against the research (when there is research), and
// the closing advice unless the gaps could not be worked out.
std::vector<std::string> listing_lines(const std::string& topic,
                                       const std::vector<varnisk_client::ListFacet>& facets,
                                       const std::optional<serp_client::SerpAnalysis>& serp);

}  // namespace list_preview
