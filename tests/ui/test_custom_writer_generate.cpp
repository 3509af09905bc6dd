// The Generate sub-tab: the form built from the settings, the checks before
// anything is stored, the job its fields make, and a run whose AI service
// fails, which ends with the job failed, one log sentence and the form as typed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <sstream>
#include <vector>

#include "custom_writer_tab_fixture.h"
#include "fake_server.h"
#include "support/config_manager.h"
#include "writing/custom_writer_jobs.h"
#include "writing/custom_writer_seo.h"

namespace {
using custom_writer_tab::CustomWriterTab;
using cwtest::CustomWriterScreen;
namespace fs = std::filesystem;

Json site_profile(const std::string& url = "https://blog.example") {
  return {{"wp_site_url", url},
          {"wp_username", "editor"},
          {"wp_app_password", "abcd efgh"},
          {"wp_status", "publish"},
          {"wp_category_id", "12"}};
}

Json base_config() {
  return {{"openai_api_key", "sk-test"},
          {"openai_model", "gpt-4o-mini"},
          {"sites", {{"Blog", site_profile()}}},
          {"active_site", "Blog"}};
}

TEST_F(CustomWriterScreen, TheGenerateFormStartsFromTheSettings) {
  Json cfg = base_config();
  cfg["custom_writer"] = {{"focus_keyphrase_on", true}};
  cfg["ui_collapsed"] = {{"cw_gen_output", true}};
  write_config(cfg);
  auto& t = start();
  // Output options open as stored; Research and Images closed without a stored state.
  auto body_of = [&](const tk::Widget& w, int up) {
    std::string path = w.path();
    for (int i = 0; i < up; ++i) path = in().call({"winfo", "parent", path});
    return tk::Widget(in(), path);
  };
  EXPECT_EQ(body_of(gen().word_count_box, 2).manager(), "pack");
  for (const char* key : {"cw_gen_output", "cw_gen_research", "cw_gen_images"})
    EXPECT_EQ(app->cfg().get("ui_collapsed").contains(key), std::string(key) == "cw_gen_output");
  EXPECT_EQ(gen().topic.call({"get"}), "");
  EXPECT_EQ(tk::text_content(gen().prompt), "");
  EXPECT_EQ(gen().prompt.cget("-height"), "5");
  EXPECT_EQ(gen().word_count.get(), 0);
  EXPECT_EQ(gen().status.get(), "draft");  // not the site's "publish"
  EXPECT_FALSE(gen().outbound.get());
  EXPECT_TRUE(gen().focus_on.get());
  EXPECT_EQ(gen().generate_btn.cget("-state"), "normal");
  EXPECT_EQ(gen().result.cget("-text"), "");
  EXPECT_EQ(gen().log.cget("-state"), "disabled");
  EXPECT_EQ(gen().ai_pb_btn.cget("-text"), "\u2728 AI Prompt Builder");
  EXPECT_EQ(gen().build_pb_btn.cget("-text"), "Build a prompt\u2026");
  EXPECT_TRUE(t.pages().generate_body.exists());
  // The poller reaches the Generate widgets.
  EXPECT_EQ(t.message_targets().gen_btn, gen().generate_btn);
  EXPECT_EQ(t.message_targets().gen_log, gen().log);
  EXPECT_TRUE(errors.empty()) << errors.front();

  tab.reset();
  app.reset();
  cfg["custom_writer"] = Json::object();
  cfg.erase("ui_collapsed");
  write_config(cfg);
  start();
  EXPECT_FALSE(gen().focus_on.get());
  EXPECT_EQ(body_of(gen().word_count_box, 2).manager(), "");  // closed by default
}

// Each form's "Clear log" empties that form's log and no other.
TEST_F(CustomWriterScreen, EachClearLogEmptiesItsOwnFormsLog) {
  write_config(base_config());
  auto& t = start();
  const tk::Widget clear = tktest::find_by_text(t.pages().generate_body, "Clear log");
  ASSERT_TRUE(clear);
  custom_writer_tab::log_line(gen().log, "a generate line");
  custom_writer_tab::log_line(t.bulk().form().log, "a bulk line");
  clear.call({"invoke"});
  EXPECT_EQ(log_text(), "");
  EXPECT_EQ(tk::text_content(t.bulk().form().log), "a bulk line\n");
  EXPECT_EQ(gen().log.cget("-state"), "disabled");
}

TEST_F(CustomWriterScreen, ASiteAndATopicAreCheckedBeforeAnythingIsSaved) {
  struct Case {
    std::string active_site, topic, title;
  };
  const Case cases[] = {
      {"", "", "No site"},  // with neither, only the site is named
      {"Gone", "Dogs", "No site"},
      {"Blog", "   ", "No topic"},
  };
  write_config(base_config());
  auto& t = start();
  for (const Case& c : cases) {
    dialogs->messages.clear();
    set_active_site(c.active_site);
    type_into(gen().topic, c.topic);
    gen().focus_on.set(true);
    press_generate();
    ASSERT_EQ(dialogs->messages.size(), 1u) << c.title;
    EXPECT_EQ(dialogs->messages[0].kind, tk::MessageKind::warning);
    EXPECT_EQ(dialogs->messages[0].title, c.title);
    EXPECT_EQ(dialogs->messages[0].message, c.title == "No site"
                                                ? "Pick a site to publish to (set one up in "
                                                  "the Settings tab)."
                                                : "Enter a topic or title.");
    EXPECT_EQ(gen().generate_btn.cget("-state"), "normal");
  }
  EXPECT_EQ(saves, 0);
  EXPECT_FALSE(t.cw_cfg().contains("focus_keyphrase_on"));
  EXPECT_TRUE(t.store().get_jobs().empty());
}

TEST_F(CustomWriterScreen, TheFormsFieldsMakeTheJobAsTheyStandAtTheClick) {
  write_config(base_config());
  auto& t = start();
  type_into(gen().topic, "  17 Best Dog Training Tips for 2026  ");
  type_into(gen().keywords, " puppy, leash ");
  tk::set_text_content(gen().prompt, "Write {count} tips about {topic}.");
  auto job_of = [&] {
    auto r = t.generate().read_form();
    EXPECT_TRUE(r);
    return custom_writer_tab::generate_job_row(r->site.name, r->site.profile, r->topic, r->prompt,
                                               r->keywords, r->post_status, r->word_count,
                                               r->outbound_link, r->focus_keyphrase, *t.provider());
  };
  Json job = job_of();
  EXPECT_EQ(job["job_name"], "17 Best Dog Training Tips for 2026");
  EXPECT_EQ(job["prompt"], custom_writer::expand_prompt("Write {count} tips about {topic}.",
                                                        "17 Best Dog Training Tips for 2026"));
  EXPECT_EQ(job["prompt"].get<std::string>().find("{topic}"), std::string::npos);
  EXPECT_EQ(job["keywords"], "puppy, leash");
  EXPECT_EQ(job["model"], "gpt-4o-mini");
  EXPECT_EQ(job["provider"], "openai");
  EXPECT_EQ(job["site"], "Blog");
  EXPECT_EQ(job["status"], "pending");
  EXPECT_EQ(job["post_status"], "draft");
  EXPECT_EQ(job["category_id"], "12");
  EXPECT_EQ(job["outbound_link"], 0);
  EXPECT_EQ(job["focus_keyphrase"], "");

  // Word counts as typed into the box, without leaving it.
  const std::pair<const char*, int> counts[] = {{"-300", 0},      {"abc", 0}, {"", 0},
                                                {"25000", 25000}, {"2.7", 2}, {"1500", 1500}};
  for (const auto& [typed, want] : counts) {
    type_into(gen().word_count_box, typed);
    EXPECT_EQ(job_of()["word_count"], want) << typed;
  }

  // The focus keyphrase: typed (trimmed), derived from the topic, or none.
  gen().outbound.set(true);
  gen().focus_on.set(true);
  type_into(gen().focus_kp, "  dog training tips ");
  job = job_of();
  EXPECT_EQ(job["focus_keyphrase"], "dog training tips");
  EXPECT_EQ(job["outbound_link"], 1);
  type_into(gen().focus_kp, "");
  EXPECT_EQ(job_of()["focus_keyphrase"],
            custom_writer::derive_focus_keyphrase("17 Best Dog Training Tips for 2026"));
  gen().focus_on.set(false);
  type_into(gen().focus_kp, "ignored");
  EXPECT_EQ(job_of()["focus_keyphrase"], "");

  // Blank lines in the prompt box give the built-in prompt.
  tk::set_text_content(gen().prompt, "\n  \n");
  EXPECT_EQ(job_of()["prompt"],
            custom_writer::build_default_prompt("17 Best Dog Training Tips for 2026"));

  // A profile without a category stores an empty one.
  app->cfg().update([](Json& m) { m["sites"]["Blog"].erase("wp_category_id"); });
  EXPECT_EQ(job_of()["category_id"], "");
  EXPECT_TRUE(t.store().get_jobs().empty());  // reading the form stores nothing
}

TEST_F(CustomWriterScreen, ARunWhoseAiFailsEndsWithTheJobFailedAndTheFormAsTyped) {
  cwtest::FakeAi ai;
  testkit::FakeTime time;
  // The first answer waits until the window has been looked at, so the run
  // is known to be going while the Tk thread handles events.
  cwtest::Gate gate;
  std::shared_future<void> released = gate.future();
  ai.chat([released](const testkit::RecordedRequest&) {
    released.wait();
    return testkit::Reply::json({{"error", {{"message", "upstream exploded"}}}}, 500);
  });
  // A site that does not answer: the login check before the model call rides
  // out its retries on the screen's sleeper, as the model call does.
  Json cfg = base_config();
  cfg["sites"]["Blog"] =
      site_profile("http://127.0.0.1:" + std::to_string(testkit::closed_port()));
  write_config(cfg);
  auto& t = start(cwtest::ai_services(ai, time));
  type_into(gen().topic, "How to Train a Puppy");
  tk::set_text_content(gen().prompt, "Write about {topic}.");
  type_into(gen().keywords, "puppy, crate");
  type_into(gen().word_count_box, "25000");
  gen().outbound.set(true);
  gen().focus_on.set(true);
  press_generate();

  EXPECT_EQ(gen().generate_btn.cget("-state"), "disabled");
  EXPECT_EQ(gen().result.cget("-text"), "Generating\u2026");
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(reloaded()["custom_writer"]["focus_keyphrase_on"], true);
  // The model call hangs; the window keeps handling events meanwhile.
  wait_for_model_call(ai);
  ASSERT_EQ(ai.chat_calls(), 1u);
  type_into(gen().keywords, "puppy, crate, treats");
  pump();
  EXPECT_EQ(gen().keywords.call({"get"}), "puppy, crate, treats");
  EXPECT_NE(
      log_text().find("Generating \u201cHow to Train a Puppy\u201d with openai/gpt-4o-mini\u2026"),
      std::string::npos);
  gate.open();
  wait_for_run_end();

  EXPECT_EQ(gen().result.cget("-text"), "Failed");
  const std::string log = log_text();
  // Each retry of the failing call shows in this run's log as it happens.
  std::size_t retries = 0;
  for (std::size_t at = 0;
       (at = log.find("\n  Network hiccup on OpenAI article call (RetryableError) -- retrying in ",
                      at)) != std::string::npos;
       ++at)
    ++retries;
  EXPECT_EQ(retries, 4u) << log;
  EXPECT_EQ(ai.chat_calls(), 5u);
  // The login check's back-off, then the model call's, none of it in real time.
  EXPECT_EQ(time.sleeps(), (std::vector<double>{3, 6, 12, 24, 3, 6, 12, 24}));
  const auto last = log.substr(log.rfind('\n', log.size() - 2) + 1);
  EXPECT_EQ(last.rfind("\u2717 ", 0), 0u) << log;
  EXPECT_NE(last.find("500"), std::string::npos) << last;
  const auto jobs = t.store().get_jobs();
  ASSERT_EQ(jobs.size(), 1u);
  const Json& row = jobs[0];
  EXPECT_EQ(row["status"], "failed");
  EXPECT_FALSE(row["error_msg"].get<std::string>().empty());
  EXPECT_NE(last.find(row["error_msg"].get<std::string>()), std::string::npos) << last;
  // The job as the form stood at the click.
  EXPECT_EQ(row["job_name"], "How to Train a Puppy");
  EXPECT_EQ(row["prompt"], "Write about How to Train a Puppy.");
  EXPECT_EQ(row["keywords"], "puppy, crate");
  EXPECT_EQ(row["word_count"], 25000);
  EXPECT_EQ(row["outbound_link"], 1);
  EXPECT_EQ(row["focus_keyphrase"], custom_writer::derive_focus_keyphrase("How to Train a Puppy"));
  EXPECT_EQ(row["category_id"], "12");
  EXPECT_EQ(row["site"], "Blog");
  EXPECT_EQ(row["batch"], "");
  // The History shows the failed job.
  const auto rows = history_rows();
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_GE(rows[0].size(), 6u);
  EXPECT_EQ(rows[0][2], "failed");
  EXPECT_EQ(rows[0][4], "How to Train a Puppy");
  EXPECT_EQ(rows[0][5], "");
  // Nothing typed is lost and the button works again.
  EXPECT_EQ(gen().topic.call({"get"}), "How to Train a Puppy");
  EXPECT_EQ(tk::text_content(gen().prompt), "Write about {topic}.");
  EXPECT_EQ(gen().word_count_box.call({"get"}), "25000");
  EXPECT_EQ(gen().generate_btn.cget("-state"), "normal");
  EXPECT_TRUE(errors.empty()) << errors.front();
}

// A local gateway that is not running: the log says which service did not
// answer and where, in words, with no class names or library texts.
TEST_F(CustomWriterScreen, AGatewayThatIsNotRunningIsNamedInOnePlainSentence) {
  cwtest::FakeAi ai;
  testkit::FakeTime time;
  write_config(base_config());
  custom_writer_tab::TabServices services = cwtest::ai_services(ai, time);
  const std::string where = "127.0.0.1:" + std::to_string(testkit::closed_port());
  services.client_env.openai_base = "http://" + where + "/v1";
  start(std::move(services));
  type_into(gen().topic, "How to Train a Puppy");
  press_generate();
  wait_for_run_end();
  EXPECT_EQ(gen().result.cget("-text"), "Failed");
  const std::string log = log_text();
  EXPECT_NE(log.find("\n\u2717 The local AI gateway at " + where +
                     " is not answering. Is it running?\n"),
            std::string::npos)
      << log;
  // The retry lines name the failure's kind as they always have; the result
  // line and the rest of the log carry no library text.
  const std::string last = log.substr(log.rfind('\n', log.size() - 2) + 1);
  EXPECT_EQ(last.find("ConnectionError"), std::string::npos) << last;
  for (const char* raw : {"Couldn't connect to server", "Failed to connect"})
    EXPECT_EQ(log.find(raw), std::string::npos) << raw << "\n" << log;
}

TEST_F(CustomWriterScreen, ARunThatMeetsTheDailyCapEndsWithTheJobStillPending) {
  // One Gemini request a day, and today's has been made.
  testkit::FakeServer gemini;
  testkit::FakeTime time;
  Json cfg = base_config();
  cfg["openai_model"] = "gemini-2.5-flash";
  cfg["gemini_api_key"] = "gem-key";
  cfg["custom_writer"] = {{"gemini_rpd", 1}};
  write_config(cfg);
  custom_writer_tab::TabServices s;
  s.client_env.gemini_base = gemini.base_url() + "/v1beta";
  s.client_env.sleeper = time.sleeper();
  s.client_env.clock = time.clock();
  auto& t = start(std::move(s));
  t.provider()->gemini().record_request("gemini-2.5-flash");
  type_into(gen().topic, "Puppy crates");
  press_generate();
  wait_for_run_end();
  EXPECT_EQ(gen().result.cget("-text"), "Daily cap reached") << log_text();
  EXPECT_NE(log_text().find("\u23f8 Daily Gemini limit reached for gemini-2.5-flash"),
            std::string::npos)
      << log_text();
  const auto jobs = t.store().get_jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0]["status"], "pending");
  EXPECT_EQ(jobs[0]["provider"], "gemini");
  EXPECT_TRUE(gemini.requests().empty());
  EXPECT_EQ(gen().generate_btn.cget("-state"), "normal");
}

// A section header of the model menu in the settings (a file edited by hand;
// the Settings screen never saves one) ends the run with the Settings
// screen's sentence before its research or its model is asked anything.
TEST_F(CustomWriterScreen, ASectionHeaderAsTheWritingModelEndsTheRunBeforeAnyCall) {
  cwtest::FakeAi ai;
  testkit::FakeServer serper;
  testkit::FakeTime time;
  Json cfg = base_config();
  cfg["serper_api_key"] = "serper-key";
  cfg["custom_writer"] = {{"research_enabled", true}, {"seo_terms_enabled", true}};
  write_config(cfg);
  custom_writer_tab::TabServices services = cwtest::ai_services(ai, time);
  services.serp.serper_url = serper.base_url() + "/search";
  services.check_login = [](const Json&) { return std::string(); };
  auto& t = start(services);
  for (const char* header :
       {"\u2500\u2500 OpenAI \u2500\u2500", " \u2500\u2500 Gemini \u2500\u2500 ",
        "\u2500\u2500 Anthropic (Claude) \u2500\u2500"}) {
    SCOPED_TRACE(header);
    t.cfg().set("openai_model", header);
    type_into(gen().topic, "Puppy crates");
    press_generate();
    wait_for_run_end();
    EXPECT_EQ(gen().result.cget("-text"), "Failed");
    EXPECT_NE(log_text().rfind("That's a section header, not a model -- pick an actual model "
                               "from the list (e.g. one just above or below it)."),
              std::string::npos)
        << log_text();
    EXPECT_TRUE(t.store().get_jobs().empty());
  }
  EXPECT_EQ(ai.chat_calls(), 0u);
  EXPECT_TRUE(serper.requests().empty());
}

TEST_F(CustomWriterScreen, ARunWhoseGeneratorCannotBeMadeStillEndsAndFreesTheButton) {
  cwtest::FakeAi ai;
  testkit::FakeTime time;
  write_config(base_config());
  auto& t = start(cwtest::ai_services(ai, time));
  // A stored count that is not a number fails the generator on the worker,
  // after the click has been accepted: nothing is stored, nothing is sent.
  type_into(gen().topic, "Puppy crates");
  t.set_cw_option("image_count", "many");
  t.set_cw_option("images_enabled", true);
  press_generate();
  wait_for_run_end();
  EXPECT_EQ(gen().result.cget("-text"), "Failed");
  EXPECT_NE(log_text().find("image_count"), std::string::npos) << log_text();
  EXPECT_TRUE(t.store().get_jobs().empty());
  EXPECT_EQ(ai.chat_calls(), 0u);
}

// A job database that cannot be read fails the run, not the press: the run
// opens it on its own thread, and its sentence shows once, in the log and
// beside the button, with the form as typed. The file is left as it was, and
// once the database can be opened again the next press stores its job.
TEST_F(CustomWriterScreen, AJobDatabaseThatCannotBeReadFailsTheRunInSight) {
  cwtest::FakeAi ai;
  testkit::FakeTime time;
  ai.chat({testkit::Reply::json({{"error", {{"message", "model not found"}}}}, 404)});
  write_config(base_config());
  custom_writer_tab::TabServices services = cwtest::ai_services(ai, time);
  services.check_login = [](const Json&) { return std::string(); };
  auto& t = start(std::move(services));
  const fs::path db = t.data_folder() / "jobs.db";

  std::mt19937 rng(48);
  const auto random_bytes = [&rng](std::size_t n) {
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>(rng() & 0xFF);
    return out;
  };
  const auto write = [](const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
  };
  const auto read = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  };
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"random bytes", [&] { write(db, random_bytes(64 * 1024)); }},
      {"a database header over random pages",
       [&] { write(db, std::string("SQLite format 3\0", 16) + random_bytes(8192 - 16)); }},
      {"text", [&] { write(db, "id,topic\n1,Dog names\n"); }},
      {"a folder in its place", [&] { fs::create_directories(db / "kept"); }},
  };
  type_into(gen().topic, "Puppy crates");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(db);
    c.make();
    const bool folder = fs::is_directory(db);
    const std::string before = folder ? std::string() : read(db);
    std::string sentence;
    try {
      custom_writer::JobStore probe(db);
    } catch (const std::exception& e) {
      sentence = e.what();
    }
    ASSERT_FALSE(sentence.empty());

    press_generate();
    wait_for_run_end();
    EXPECT_EQ(gen().result.cget("-text"), "Failed");
    EXPECT_EQ(gen().result.cget("-foreground"), "#DC2626");
    const std::string log = log_text();
    EXPECT_NE(log.find("Generating \u201cPuppy crates\u201d with openai/gpt-4o-mini\u2026\n"),
              std::string::npos)
        << log;
    const std::string last = log.substr(log.rfind('\n', log.size() - 2) + 1);
    EXPECT_EQ(last, "\u2717 " + sentence + "\n") << log;
    // The History page, not in sight, says the same on its own line.
    EXPECT_EQ(t.history().detail().cget("-text"), "Couldn't read the job history: " + sentence);
    EXPECT_EQ(gen().generate_btn.cget("-state"), "normal");
    EXPECT_EQ(gen().topic.call({"get"}), "Puppy crates");
    if (folder) {
      EXPECT_TRUE(fs::is_directory(db / "kept"));
    } else {
      EXPECT_EQ(read(db), before);
    }
    EXPECT_TRUE(dialogs->messages.empty());
    EXPECT_TRUE(errors.empty()) << errors.front();
    errors.clear();
  }
  EXPECT_EQ(ai.chat_calls(), 0u);

  // The user moves the bad file away: the next press opens a new database.
  fs::remove_all(db);
  press_generate();
  wait_for_run_end();
  EXPECT_EQ(ai.chat_calls(), 1u);
  const auto jobs = t.store().get_jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0]["job_name"], "Puppy crates");
  EXPECT_EQ(jobs[0]["status"], "failed");
  EXPECT_EQ(history_rows().size(), 1u);
  EXPECT_EQ(t.history().detail().cget("-text"), "");
  EXPECT_TRUE(errors.empty()) << errors.front();
}

// An error that leaves the button's command (here a settings file that
// cannot be written) is shown in a dialog with its kind and sentence, and
// written to standard error; nothing is started and the button stays usable.
TEST_F(CustomWriterScreen, AnErrorLeavingThePressShowsInADialog) {
  write_config(base_config());
  custom_writer_tab::TabServices services;
  services.save = [](config_manager::Config&) {
    throw config_manager::ConfigError("The settings file could not be written: disk full.");
  };
  auto& t = start(std::move(services));
  in().set_error_reporter({});  // the window's own reporting
  type_into(gen().topic, "Puppy crates");
  testing::internal::CaptureStderr();
  press_generate();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(dialogs->messages.size(), 1u);
  const tk::MessageRequest& m = dialogs->messages[0];
  EXPECT_EQ(m.kind, tk::MessageKind::error);
  EXPECT_EQ(m.title, "Something went wrong");
  EXPECT_EQ(m.message, "ConfigError: The settings file could not be written: disk full.");
  EXPECT_NE(err.find("ConfigError: The settings file could not be written: disk full.\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(gen().generate_btn.cget("-state"), "normal");
  EXPECT_EQ(gen().result.cget("-text"), "");
  EXPECT_TRUE(t.store().get_jobs().empty());
}

}  // namespace
