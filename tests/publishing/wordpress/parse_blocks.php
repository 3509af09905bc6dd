<?php
// Parses block markup with WordPress's own parse_blocks() on the test site.
// Usage: php parse_blocks.php <docroot> < markup   (prints the blocks as JSON)
if ($argc !== 2) {
    fwrite(STDERR, "usage: php parse_blocks.php <docroot>\n");
    exit(2);
}
$_SERVER['HTTP_HOST'] = '127.0.0.1';
define('WP_USE_THEMES', false);
require rtrim($argv[1], '/') . '/wp-load.php';
echo json_encode(parse_blocks(stream_get_contents(STDIN)), JSON_UNESCAPED_SLASHES | JSON_UNESCAPED_UNICODE);
