// The History sub-tab over a real job store: the newest 200 jobs with their
// cells, a failed run shown as failed with its message, Refresh, and
// "Delete selected" (nothing selected does nothing; a bad row is skipped).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "test_env.h"
#include "tk_test_support.h"
#include "ui/custom_writer_tab.h"
#include "writing/custom_writer_jobs.h"

namespace {
using custom_writer_tab::HistoryTab;

// A model that cannot be reached.
class DownWriter : public custom_writer::ArticleWriter {
 public:
  // Every call throws, so a job run with this writer always takes the error path. The failed-run
  // test expects this exact text in the Message cell and in the detail line.
  custom_writer::GeneratedArticle generate_article(std::string_view,
                                                   std::string_view) const override {
    throw custom_writer::WriterError("The AI service answered 500: upstream failure.");
  }
  std::string backend() const override { return "openai"; }
  std::string global_model() const override { return "gpt-test"; }
};

class HistoryTest : public tktest::TkTest {
 protected:
  // On a skipped run the store stays null and nothing is built, which is why TearDown tests page
  // before using it.
  void SetUp() override {
    TkTest::SetUp();
    if (IsSkipped()) return;
    store = std::make_unique<custom_writer::JobStore>(dir.path() / "jobs.db");
  }
  // The widgets are destroyed before the HistoryTab that built them, and both go before the base
  // class tears down. An empty page, from a skipped or unbuilt test, is passed over.
  void TearDown() override {
    if (page && page.exists()) page.destroy();
    view.reset();
    TkTest::TearDown();
  }
  // Building also loads the list, so jobs added beforehand show without a refresh, while jobs
  // added afterwards need one.
  HistoryTab& build() {
    page = tk::make(root(), "ttk::frame");
    page.pack({{"-fill", "both"}, {"-expand", true}});
    view = std::make_unique<HistoryTab>(*store);
    view->build(page);
    pump();
    return *view;
  }
  // Inserts a pending openai job, then lays extra over it with a second write, so a test can set
  // created_at, post_id or status, or blank the provider.
  std::int64_t add(const std::string& topic, Json extra = Json::object()) {
    Json job = {{"job_name", topic}, {"prompt", "Write about " + topic}, {"provider", "openai"}, {"status", "pending"}};
    const std::int64_t id = store->insert_job(job);
    if (!extra.empty()) store->update_job(id, extra);
    return id;
  }
  // The empty item name is the tree's root, so this gives the top-level rows in display order.
  std::vector<std::string> items() { return in().call_list({view->tree().path(), "children", ""}); }
  // One inner vector per row, in column order: 0 Id, 1 When, 2 Status, 3 Provider, 4 Title, 5
  // Post, 6 Message.
  std::vector<std::vector<std::string>> rows() {
    std::vector<std::vector<std::string>> out;
    for (const std::string& item : items())
      out.push_back(in().call_list({view->tree().path(), "item", item, "-values"}));
    return out;
  }
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const auto& r : rows()) out.push_back(r.at(0));
    return out;
  }
  // The items travel as one list argument, the form "selection set" takes. The pump lets the
  // selection event reach its handler before the test looks at the detail line.
  void select(const std::vector<std::string>& tree_items) {
    std::vector<tk::Arg> words{view->tree().path(), "selection", "set",
                               tk::Arg::list({tree_items.begin(), tree_items.end()})};
    in().call(words);
    pump();
  }
  // Searches exactly two levels down, the page's children and then theirs, and gives an empty
  // widget when no button has the text.
  tk::Widget button(const std::string& text) {
    for (const tk::Widget& bar : page.children())
      for (const tk::Widget& b : bar.children())
        if (b.winfo("class") == "TButton" && b.cget("-text") == text) return b;
    return {};
  }
  void press(const std::string& text) {
    button(text).call({"invoke"});
    pump();
  }

  // Members are destroyed in reverse order, so the view goes before the store it refers to, and
  // the store before the directory holding its file.
  testkit::TempDir dir;
  std::unique_ptr<custom_writer::JobStore> store;
  std::unique_ptr<HistoryTab> view;
  tk::Widget page;
};

TEST_F(HistoryTest, AnEmptyStoreShowsTheHeadingsOnly) {
  build();
  EXPECT_TRUE(items().empty());
  std::vector<std::string> headings;
  for (const std::string& col : in().call_list({view->tree().path(), "cget", "-columns"}))
    headings.push_back(in().call({view->tree().path(), "heading", col, "-text"}));
  EXPECT_EQ(headings, (std::vector<std::string>{"Id", "When", "Status", "Provider", "Title", "Post",
                                                "Message"}));
  EXPECT_EQ(view->tree().cget("-show"), "headings");
  EXPECT_EQ(view->tree().cget("-height"), "16");
}

TEST_F(HistoryTest, CellsShowTheJobAsStored) {
  // The 80th character is a two-byte one, so the expected title is 80 characters but 81 bytes. A
  // cut counted in bytes would split it.
  const std::string long_topic = std::string(79, 'a') + "\u00e9tude and more words";
  const std::int64_t a =
      add("short topic", {{"provider", ""}, {"created_at", "2026-12-20 10:00:00"}});
  const std::int64_t b =
      add(long_topic,
          {{"status", "completed"}, {"post_id", 4711}, {"created_at", "2026-12-21 09:30:00"}});
  const std::int64_t c = add("pending one", {{"created_at", "2026-12-21 09:30:00"}});
  build();
  const auto r = rows();
  ASSERT_EQ(r.size(), 3u);
  // Newest first; the same second keeps the queueing order, newest first.
  EXPECT_EQ(ids(),
            (std::vector<std::string>{std::to_string(c), std::to_string(b), std::to_string(a)}));
  EXPECT_EQ(r[1],
            (std::vector<std::string>{std::to_string(b), "2026-12-21 09:30:00", "completed",
                                      "openai", std::string(79, 'a') + "\u00e9", "4711", ""}));
  EXPECT_EQ(r[2][3], "");  // no provider
  EXPECT_EQ(r[2][4], "short topic");
  EXPECT_EQ(r[2][5], "");  // not published
  EXPECT_EQ(r[0][2], "pending");
}

TEST_F(HistoryTest, AFailedRunShowsFailedWithItsMessage) {
  const std::int64_t id = add("a failing topic");
  DownWriter writer;
  custom_writer::Generator gen(writer, *store, {});
  // The error reaches the caller, yet the job must already be stored as failed, because the list
  // built next reads only the store.
  EXPECT_THROW(gen.process_job(id, Json::object()), custom_writer::WriterError);
  build();
  const auto r = rows();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0][2], "failed");
  EXPECT_EQ(r[0][6], "The AI service answered 500: upstream failure.");
  // Selecting the row shows the whole message under the list.
  select(items());
  EXPECT_EQ(
      view->detail().cget("-text"),
      "Job " + std::to_string(id) + " (failed): The AI service answered 500: upstream failure.");
}

TEST_F(HistoryTest, OnlyTheNewest200AreListedAndDeletingLetsOlderOnesIn) {
  // The times rise with i, so date order matches id order: i = 59 gives day 01 at 00:59, i = 60
  // day 02 at 01:00, and i = 205 day 04 at 03:25.
  for (int i = 1; i <= 205; ++i) {
    char when[32];
    std::snprintf(when, sizeof when, "2026-12-%02d %02d:%02d:00", 1 + i / 60, (i / 60) % 24,
                  i % 60);
    add("topic " + std::to_string(i), {{"created_at", when}});
  }
  build();
  std::vector<std::string> shown = ids();
  ASSERT_EQ(shown.size(), 200u);
  EXPECT_EQ(shown.front(), "205");
  EXPECT_EQ(shown.back(), "6");
  // Delete the three newest: 3, 4 and 5 come in at the end.
  std::vector<std::string> all = items();
  // The top three rows are 205, 204 and 203. That leaves 202 jobs, of which the newest 200 run
  // from 202 down to 3.
  select({all[0], all[1], all[2]});
  press("Delete selected");
  shown = ids();
  ASSERT_EQ(shown.size(), 200u);
  EXPECT_EQ(shown.front(), "202");
  EXPECT_EQ(shown.back(), "3");
  EXPECT_FALSE(store->get_job(205));
  EXPECT_FALSE(store->get_job(204));
  EXPECT_FALSE(store->get_job(203));
  EXPECT_TRUE(dialogs->messages.empty());  // no question asked
}

TEST_F(HistoryTest, DeleteWithoutASelectionDoesNothingAndRefreshReloads) {
  add("first");
  build();
  // The far date sorts this job above "first" whatever the clock says.
  add("second", {{"created_at", "2099-01-01 00:00:00"}});
  press("Delete selected");
  // The second job is already stored, so a single row proves that the press did not reload the
  // list.
  EXPECT_EQ(rows().size(), 1u);  // not reloaded
  press("Refresh");
  ASSERT_EQ(rows().size(), 2u);
  EXPECT_EQ(rows()[0][4], "second");
}

TEST_F(HistoryTest, ARowThatCannotBeDeletedIsSkippedAndTheOthersGo) {
  const std::int64_t a = add("one"), b = add("two");
  add("three");
  build();
  // A row whose id is not a number (a damaged list) and two real rows.
  in().call({view->tree().path(), "insert", "", "end", "-values",
             tk::Arg::list({"x7", "", "", "", "bogus", "", ""})});
  // Rows are picked by their Id cell, giving "two", "one" and then the bogus row, which was
  // appended last.
  std::vector<std::string> pick;
  for (const std::string& item : items()) {
    const std::string id = in().call_list({view->tree().path(), "item", item, "-values"}).at(0);
    if (id == "x7" || id == std::to_string(a) || id == std::to_string(b)) pick.push_back(item);
  }
  ASSERT_EQ(pick.size(), 3u);
  select(pick);
  press("Delete selected");
  // The bogus row exists only in the widget, so the reload after deleting drops it too.
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_EQ(rows()[0][4], "three");
  EXPECT_TRUE(errors.empty());
}

TEST_F(HistoryTest, AStoreThatCannotBeReadLeavesAnEmptyListAndSaysSo) {
  add("one");
  build();
  ASSERT_EQ(rows().size(), 1u);
  // The database file is overwritten by something that is not a database.
  {
    // The file is replaced while the store is still open, after one good load has filled the list.
    std::ofstream out(store->db_path(), std::ios::binary | std::ios::trunc);
    out << std::string(8192, 'x');
  }
  // The error still reaches the caller, but the old row must be gone and the message set by then.
  EXPECT_ANY_THROW(view->refresh());
  EXPECT_TRUE(items().empty());
  EXPECT_NE(view->detail().cget("-text").find("Couldn't read the job history"), std::string::npos);
}

}  // namespace
