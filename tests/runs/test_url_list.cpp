// The URL list file: its two forms, how the name picks one, replacing a file
// whole.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "runs/url_list.h"
#include "test_env.h"

namespace {

namespace fs = std::filesystem;
using url_list::UrlPairs;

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
    EXPECT_EQ(url_list::is_text(fs::path(c.name)), c.text) << c.name;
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
    EXPECT_EQ(url_list::content(c.pairs, c.text), c.expected) << c.what;
  }
}

TEST(UrlListFile, WritesUtf8WithoutMarkAndReplacesTheFileWhole) {
  testkit::TempDir dir;
  const fs::path csv = dir.path() / "out.csv";
  const UrlPairs unicode_pair = {{"Café ☕", "https://e.test/cafe/"}};
  url_list::write(csv, unicode_pair);
  const std::string first = slurp(csv);
  EXPECT_EQ(first, "Title,URL\r\nCafé ☕,https://e.test/cafe/\r\n");
  EXPECT_NE(first.substr(0, 3), "\xEF\xBB\xBF");

  // A second save to the same name replaces the longer file entirely.
  url_list::write(csv, {{"x", "https://e.test/x/"}});
  EXPECT_EQ(slurp(csv), "Title,URL\r\nx,https://e.test/x/\r\n");

  const fs::path txt = dir.path() / "OUT.TXT";
  url_list::write(txt, THREE);
  EXPECT_EQ(slurp(txt), url_list::content(THREE, true));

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
    url_list::write(taken, THREE);
    ADD_FAILURE() << "writing over a folder succeeded";
  } catch (const url_list::UrlListError& e) {
    EXPECT_NE(std::string(e.what()).find("taken.csv"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(fs::is_directory(taken / "keep"));
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1) << "the temporary file was left behind";

  // A folder that does not exist.
  EXPECT_THROW(url_list::write(dir.path() / "missing" / "u.txt", THREE), url_list::UrlListError);
}

}  // namespace
