<?php
// Router for PHP's built-in server: existing files are served as they are
// (PHP files run), everything else goes to WordPress's front controller, the
// way the rewrite rules of a real web server do for pretty permalinks.
$path = parse_url($_SERVER['REQUEST_URI'], PHP_URL_PATH);
$path = is_string($path) ? rawurldecode($path) : '/';
$root = rtrim($_SERVER['DOCUMENT_ROOT'], '/');
$file = $root . $path;
if ($path !== '/' && strpos($path, '..') === false) {
    if (is_file($file)) {
        return false;
    }
    if (is_dir($file) && is_file(rtrim($file, '/') . '/index.php')) {
        return false;
    }
}
$_SERVER['SCRIPT_NAME'] = '/index.php';
$_SERVER['PHP_SELF'] = '/index.php';
$_SERVER['SCRIPT_FILENAME'] = $root . '/index.php';
chdir($root);
require $root . '/index.php';
