// Writes the fixture posts that the editor check opens: the system's own
// block output for a guide, a list article in both modes and a recipe with
// its card and structured data.
// Usage: publishing_editor_fixtures DATA_DIR OUT_DIR
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "fixture_posts.h"

namespace fs = std::filesystem;

namespace {

void write(const fs::path& p, const std::string& text) {
  if (text.empty()) throw std::runtime_error("no markup for " + p.string());
  std::ofstream out(p, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + p.string());
  std::cout << "wrote " << p.string() << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: publishing_editor_fixtures DATA_DIR OUT_DIR\n";
    return 2;
  }
  try {
    const fs::path data = argv[1];
    const fs::path out = argv[2];
    fs::create_directories(out);
    write(out / "guide.html", fixture_posts::guide_post(data));
    write(out / "list_normal.html", fixture_posts::list_article(false));
    write(out / "list_safe.html", fixture_posts::list_article(true));
    write(out / "forged.html", fixture_posts::forged_post());
    write(out / "unsanitised.html", fixture_posts::unsanitised_post());
    write(out / "nested_table.html", fixture_posts::nested_table_post());
    write(out / "recipe.html",
          fixture_posts::recipe_post(fixture_posts::read(data / "recipe.html")));
  } catch (const std::exception& e) {
    std::cerr << "publishing_editor_fixtures: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
