#pragma once
// The URL list file, the one format of exported URL lists (the Custom
// Writer's bulk runs and the list batch): CSV with the header "Title","URL"
// and CR LF row ends, or, for a name ending in ".txt" in any letter case, one
// URL per line with LF line ends. UTF-8 without a byte-order mark; the file is
// replaced whole.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/errors.h"

namespace url_list {

// (topic or job name, post address) pairs, in the order the posts were made.
using UrlPairs = std::vector<std::pair<std::string, std::string>>;

// The file cannot be written; the message is the system's, naming the file.
struct UrlListError : TorvaneError {
  using TorvaneError::TorvaneError;
};

// True when the file name, lower-cased, ends in ".txt" (the text form).
bool is_text(const std::filesystem::path& path);
// The bytes of the file in either form.
std::string content(const UrlPairs& pairs, bool as_text);
// Writes the list to path in the form its name chooses, atomically (see
// support/atomic_file.h): an existing file is either replaced whole or left
// as it was. Throws UrlListError.
void write(const std::filesystem::path& path, const UrlPairs& pairs);

}  // namespace url_list
