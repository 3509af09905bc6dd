#pragma once
// The steps of one Varnisk list batch, put together when the batch starts:
// its log, the settings save, the research and SEO-term steps and the image
// step, made from the settings and the batch's run state. The screen that
// starts the batch adds what it shows (the hand-over to its thread, the
// progress, the counter, the remembered-items count and the URL button).
#include "research/serp_client.h"
#include "runs/list_batch.h"
#include "runs/list_images.h"
#include "runs/list_research.h"
#include "support/config_manager.h"
#include "support/log.h"

namespace list_batch {

// What the steps of a batch are made from.
struct WiringEnv {
  // The live settings: the SEO-term count and its deep option, the image
  // options and the site profiles are read again as each topic reaches
  // them; the save writes them whole.
  config_manager::Config& cfg;
  // The batch's run state: the image step raises its flags and records why
  // the images stopped the batch.
  RunState& state;
  LogCallback log;  // every line of the batch and its steps; may be empty
  // The research settings as they stood when the batch started.
  list_research::Settings research;
  serp_client::Services serp;       // search and page addresses, cache folder, clock
  list_research::ChatFn chat;       // the SEO-term step's chat call; empty: openai_client::chat
  list_images::Environment images;  // the image step's back-ends and pauses
};

// The Host of one batch with its log, save, research, SEO-term and image
// steps; its Tk-thread members are left empty for the screen to fill in.
Host wire_host(const WiringEnv& env);

}  // namespace list_batch
