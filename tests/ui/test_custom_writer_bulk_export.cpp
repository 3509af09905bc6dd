// The "Save URL list…" command's dialogs (the file itself is url_list's).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "runs/url_list.h"
#include "test_env.h"
#include "tk_test_support.h"
#include "ui/custom_writer_tab.h"

namespace {

namespace fs = std::filesystem;
using url_list::UrlPairs;

std::string slurp(const fs::path& p) {
  // Binary mode keeps line endings as written, so the comparison covers them too.
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The comma and the quotes in the titles are the characters a CSV field must be quoted for.
const UrlPairs THREE = {{"Best dog names", "https://example.test/best-dog-names/"},
                        {"Cats, big and small", "https://example.test/cats/"},
                        {"The \"real\" guide", "https://example.test/?p=12"}};

class SaveUrlListCommand : public tktest::TkTest {
 protected:
  std::vector<std::string> log;
  std::function<void(const std::string&)> logger() {
    return [this](const std::string& line) { log.push_back(line); };
  }
};

TEST_F(SaveUrlListCommand, NoPairsShowsNoUrlsAndOpensNoSaveDialog) {
  // The empty list is answered with a message before a file is asked for, and the empty result
  // tells the caller nothing was saved.
  EXPECT_FALSE(custom_writer_tab::save_url_list(in(), {}, logger()));
  ASSERT_EQ(dialogs->messages.size(), 1u);
  EXPECT_EQ(dialogs->messages[0].kind, tk::MessageKind::info);
  EXPECT_EQ(dialogs->messages[0].title, "No URLs");
  EXPECT_EQ(dialogs->messages[0].message, "There are no URLs from the last run to save yet.");
  EXPECT_TRUE(dialogs->files.empty());
  EXPECT_TRUE(log.empty());
}

TEST_F(SaveUrlListCommand, SavesWhereTheUserChoseAndLogsTheCount) {
  testkit::TempDir dir;
  const fs::path target = dir.path() / "list.txt";
  dialogs->file_answers.push_back(target.string());
  const auto saved = custom_writer_tab::save_url_list(in(), THREE, logger());
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, target);
  ASSERT_EQ(dialogs->files.size(), 1u);
  const tk::FileRequest& req = dialogs->files[0];
  EXPECT_EQ(req.kind, tk::FileRequest::Kind::save);
  EXPECT_EQ(req.title, "Save URL list");
  EXPECT_EQ(req.initialfile, "torvane-urls.csv");
  EXPECT_EQ(req.defaultextension, ".csv");
  ASSERT_EQ(req.filetypes.size(), 2u);
  EXPECT_EQ(req.filetypes[0], (std::pair<std::string, std::string>{"CSV file", "*.csv"}));
  EXPECT_EQ(req.filetypes[1], (std::pair<std::string, std::string>{"Text file", "*.txt"}));
  // The expected text comes from url_list itself, so this checks that the content reaches the file
  // whole, not how it is formatted.
  EXPECT_EQ(slurp(target), url_list::content(THREE, true));
  EXPECT_EQ(log, (std::vector<std::string>{"Saved 3 URLs to " + target.string()}));
  EXPECT_TRUE(dialogs->messages.empty());
}

TEST_F(SaveUrlListCommand, CancelWritesNothing) {
  EXPECT_FALSE(custom_writer_tab::save_url_list(in(), THREE, logger()));
  EXPECT_EQ(dialogs->files.size(), 1u);
  EXPECT_TRUE(dialogs->messages.empty());
  EXPECT_TRUE(log.empty());
}

TEST_F(SaveUrlListCommand, AFailureShowsCouldntSaveAndLogsNothing) {
  testkit::TempDir dir;
  // The parent folder is never created, so the file cannot be opened for writing.
  dialogs->file_answers.push_back((dir.path() / "no-such-folder" / "u.csv").string());
  EXPECT_FALSE(custom_writer_tab::save_url_list(in(), THREE, logger()));
  ASSERT_EQ(dialogs->messages.size(), 1u);
  EXPECT_EQ(dialogs->messages[0].kind, tk::MessageKind::error);
  EXPECT_EQ(dialogs->messages[0].title, "Couldn't save");
  // Only the file name is looked for, which leaves the rest of the wording free to change.
  EXPECT_NE(dialogs->messages[0].message.find("u.csv"), std::string::npos);
  EXPECT_TRUE(log.empty());
}

}  // namespace
