#pragma once
// The publish step of every Custom Writer job: the finished article to the
// post the WordPress client creates.
#include <string>

#include "support/json_io.h"
#include "writing/custom_writer_jobs.h"

namespace custom_writer {

// The publish step of a job: the article sanitised, given a recipe card and
// recipe structured data when it reads as a recipe, converted into blocks and
// created as a post with the site's credentials. The status falls back to the
// site's, then "draft"; an empty or zero category to the site's. Returns the
// client's post ({"id", "link", ...}); catches nothing (WPError and the like
// reach the job, which fails with their message).
Json wp_publish(const PublishRequest& req);
// The markup posted: blocks (is_blocks true), or the sanitised HTML when
// nothing converts.
std::string post_markup(const PublishRequest& req, bool* is_blocks = nullptr);

}  // namespace custom_writer
