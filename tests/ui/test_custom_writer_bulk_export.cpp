// The URL list file: its two forms, how the name picks one, replacing a file
// whole, and the "Save URL list…" command's dialogs.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "test_env.h"
#include "tk_test_support.h"
#include "ui/custom_writer_tab.h"

namespace {

namespace fs = std::filesystem;
using custom_writer_tab::UrlPairs;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

const UrlPairs THREE = {{"Best dog names", "https://example.test/best-dog-names/"},
                        {"Cats, big and small", "https://example.test/cats/"},
                        {"The \"real\" guide", "https://example.test/?p=12"}};

struct FormCase {
  const char* name;
  bool text;
};

TEST(UrlListFile, TheNameChoosesTheForm) {
  const FormCase cases[] = {
      {"urls.txt", true},   {"URLS.TXT", true},   {"list.Txt", true},    {"urls.csv", false},
      {"urls.dat", false},  {"urls.list", false}, {"urls", false},       {"txt", false},
      {"a.txt.csv", false}, {"a.csv.txt", true},  {"Ünïcode.tXt", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(custom_writer_tab::url_list_is_text(fs::path(c.name)), c.text) << c.name;
  }
}

struct ContentCase {
  const char* what;
  UrlPairs pairs;
  bool text;
  std::string expected;
};

TEST(UrlListFile, ContentOfBothForms) {
  const ContentCase cases[] = {
      {"three pairs as text: URLs only, LF after each", THREE, true,
       "https://example.test/best-dog-names/\nhttps://example.test/cats/\n"
       "https://example.test/?p=12\n"},
      {"three pairs as CSV: header and rows, CR LF, quoting only where needed", THREE, false,
       "Title,URL\r\nBest dog names,https://example.test/best-dog-names/\r\n"
       "\"Cats, big and small\",https://example.test/cats/\r\n"
       "\"The \"\"real\"\" guide\",https://example.test/?p=12\r\n"},
      {"line breaks inside a topic are quoted",
       {{"two\nlines\r", "https://e.test/a,b"}},
       false,
       "Title,URL\r\n\"two\nlines\r\",\"https://e.test/a,b\"\r\n"},
      {"an empty topic is an empty field",
       {{"", "https://e.test/x/"}},
       false,
       "Title,URL\r\n,https://e.test/x/\r\n"},
      {"non-Latin topics as UTF-8",
       {{"Прощай, мир 日本", "https://e.test/u/"}},
       false,
       "Title,URL\r\n\"Прощай, мир 日本\",https://e.test/u/\r\n"},
      {"no pairs: the header alone", {}, false, "Title,URL\r\n"},
      {"no pairs as text: an empty file", {}, true, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(custom_writer_tab::url_list_content(c.pairs, c.text), c.expected) << c.what;
  }
}

TEST(UrlListFile, WritesUtf8WithoutMarkAndReplacesTheFileWhole) {
  testkit::TempDir dir;
  const fs::path csv = dir.path() / "out.csv";
  const UrlPairs unicode_pair = {{"Café ☕", "https://e.test/cafe/"}};
  custom_writer_tab::write_url_list(csv, unicode_pair);
  const std::string first = slurp(csv);
  EXPECT_EQ(first, "Title,URL\r\nCafé ☕,https://e.test/cafe/\r\n");
  EXPECT_NE(first.substr(0, 3), "\xEF\xBB\xBF");

  // A second save to the same name replaces the longer file entirely.
  custom_writer_tab::write_url_list(csv, {{"x", "https://e.test/x/"}});
  EXPECT_EQ(slurp(csv), "Title,URL\r\nx,https://e.test/x/\r\n");

  const fs::path txt = dir.path() / "OUT.TXT";
  custom_writer_tab::write_url_list(txt, THREE);
  EXPECT_EQ(slurp(txt), custom_writer_tab::url_list_content(THREE, true));

  // Nothing but the two lists is left in the folder.
  int files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 2);
}

TEST(UrlListFile, AFailedWriteRaisesTheSystemMessageAndLeavesNoTrace) {
  testkit::TempDir dir;
  // The target is a folder: the list is written beside it but cannot take its place.
  const fs::path taken = dir.path() / "taken.csv";
  fs::create_directory(taken);
  fs::create_directory(taken / "keep");
  try {
    custom_writer_tab::write_url_list(taken, THREE);
    ADD_FAILURE() << "writing over a folder succeeded";
  } catch (const custom_writer_tab::UrlListError& e) {
    EXPECT_NE(std::string(e.what()).find("taken.csv"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(fs::is_directory(taken / "keep"));
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1) << "the temporary file was left behind";

  // A folder that does not exist.
  EXPECT_THROW(custom_writer_tab::write_url_list(dir.path() / "missing" / "u.txt", THREE),
               custom_writer_tab::UrlListError);
}

class SaveUrlListCommand : public tktest::TkTest {
 protected:
  std::vector<std::string> log;
  std::function<void(const std::string&)> logger() {
    return [this](const std::string& line) { log.push_back(line); };
  }
};

TEST_F(SaveUrlListCommand, NoPairsShowsNoUrlsAndOpensNoSaveDialog) {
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
  EXPECT_EQ(slurp(target), custom_writer_tab::url_list_content(THREE, true));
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
  dialogs->file_answers.push_back((dir.path() / "no-such-folder" / "u.csv").string());
  EXPECT_FALSE(custom_writer_tab::save_url_list(in(), THREE, logger()));
  ASSERT_EQ(dialogs->messages.size(), 1u);
  EXPECT_EQ(dialogs->messages[0].kind, tk::MessageKind::error);
  EXPECT_EQ(dialogs->messages[0].title, "Couldn't save");
  EXPECT_NE(dialogs->messages[0].message.find("u.csv"), std::string::npos);
  EXPECT_TRUE(log.empty());
}

}  // namespace
