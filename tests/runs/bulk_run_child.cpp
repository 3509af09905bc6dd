// A bulk run in a process of its own, for the kill-and-resume test: the test
// kills it in the middle of a job and starts another one to resume the batch.
//
//   ui_bulk_run_child <jobs.db> <settings.json> <AI base address> start <topic>...
//   ui_bulk_run_child <jobs.db> <settings.json> <AI base address> resume
//
// The site is the settings' "Test site"; the run's messages are printed at
// the end, one a line ("<kind> <payload>").
#include <atomic>
#include <fstream>
#include <iostream>

#include "providers/custom_writer_provider.h"
#include "runs/custom_writer_bulk.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::cerr << "usage: ui_bulk_run_child <jobs.db> <settings.json> <AI base> start|resume "
                 "[topic...]\n";
    return 2;
  }
  try {
    const std::filesystem::path db = argv[1];
    std::ifstream in(argv[2]);
    const Json settings = Json::parse(in);
    config_manager::Config cfg(settings);
    custom_writer::JobStore store(db);
    custom_writer::ClientEnv client;
    client.openai_base = argv[3];
    const std::filesystem::path quota = db.parent_path() / "gemini_quota.json";
    auto make_provider = [&]() -> std::unique_ptr<custom_writer::ArticleWriter> {
      return std::make_unique<custom_writer::Provider>(cfg.snapshot(), quota, client);
    };

    custom_writer::BulkForm form{.resume = std::string(argv[4]) == "resume", .delay = "0"};
    for (int i = 5; i < argc; ++i) form.topics += std::string(argv[i]) + "\n";
    std::string last_batch;
    const custom_writer::BulkPlan plan = custom_writer::plan_bulk_start(
        {.store = &store,
         .cfg = &cfg,
         .make_provider = make_provider,
         .active_site = std::pair<std::string, Json>{"Test site", settings["sites"]["Test site"]}},
        form, last_batch);
    if (!plan.warning_title.empty()) {
      std::cerr << plan.warning_title << ": " << plan.warning_text << "\n";
      return 3;
    }
    std::cout << plan.log_line << std::endl;

    custom_writer::WiringEnv wiring{.cfg = &cfg, .make_provider = make_provider};
    custom_writer::MessageQueue queue;
    std::atomic<bool> stop{false};
    custom_writer::run_bulk({.store = &store,
                             .queue = &queue,
                             .make_generator =
                                 [&](LogCallback log) {
                                   return custom_writer::make_generator(wiring, store,
                                                                        std::move(log));
                                 },
                             .stop = &stop},
                            plan.jobs, plan.delay);
    while (auto m = queue.try_take()) {
      std::cout << custom_writer::kind_name(m->kind) << " "
                << (m->payload.is_string() ? m->payload.get<std::string>() : m->payload.dump())
                << "\n";
    }
    return 0;
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}
