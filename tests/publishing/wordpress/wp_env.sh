#!/usr/bin/env bash
# A private WordPress on the loopback interface for the integration tests.
#
#   wp_env.sh start <state-dir>    start MariaDB + PHP's built-in server, install WordPress
#   wp_env.sh stop  <state-dir>    stop both and remove everything they wrote
#
# It uses Debian's packages only: wordpress (the code in /usr/share/wordpress),
# mariadb-server, php with its mysql, curl, gd and xml modules, and curl.
# Nothing is installed or changed outside <state-dir> and one temporary folder;
# the database listens on a private Unix socket only (no TCP), the web server on
# 127.0.0.1 and a port the system picked.
#
# What it leaves for the tests, in <state-dir>:
#   state.json   {"url", "admin_user", "admin_password", "author_user",
#                 "author_password", "admin_login_password", "author_id",
#                 "admin_id", "php_log", "mysql_socket", "runtime_dir"}
#                 admin_password / author_password are application passwords
#                 (REST Basic authentication); admin_login_password is the
#                 administrator's login password (for wp-login.php, if needed).
#   env          the same as shell assignments (TORVANE_WP_URL=..., ...)
#   php.log, php-errors.log, mysqld.log
#
# The site: WordPress with pretty permalinks (/%postname%/, so /wp-json/...
# works), WP_ENVIRONMENT_TYPE 'local' (application passwords over plain http
# on loopback), no cron, no outgoing HTTP, mail switched off. Users: "admin"
# (administrator, may post unfiltered HTML) and "author" (author role). The
# install also creates 105 categories ("Topic 001" .. "Topic 101", "apple",
# "Banana", "cherry", "Zebra") so the category paging (100 a page) is exercised;
# tests that need a clean post list must filter by what they created, since one
# server serves the whole test run.
#
# Reusing it from another test folder (item corpus import, block markup):
# the fixture is registered once, in tests/publishing/CMakeLists.txt, as the
# CTest fixture "wordpress" (tests publishing_wordpress_start / _stop; ctest
# runs them around whichever tests need them, also under `ctest -j` and `-R`).
# In tests/<folder>/CMakeLists.txt, after torvane_tests(<folder>), write
#     torvane_requires_wordpress(<folder>_test_<name>)
# and that test executable's cases get FIXTURES_REQUIRED wordpress, the label
# "integration", the environment variable TORVANE_WP_STATE and the macro
# TORVANE_WP_STATE_FILE (both the path of state.json, by default
# <build>/tests/publishing/wordpress/state.json). A test reads the JSON and
# skips (GTEST_SKIP) when it is missing. Tests share one site and run in
# parallel: create posts and media under unique titles, never assume an empty
# site, and delete only what you created.
#
# By hand: tests/publishing/wordpress/wp_env.sh start /tmp/wp && . /tmp/wp/env
# then curl -u "$TORVANE_WP_ADMIN_USER:$TORVANE_WP_ADMIN_PASSWORD" "$TORVANE_WP_URL/wp-json/wp/v2/users/me";
# stop it with  wp_env.sh stop /tmp/wp.
set -euo pipefail

cmd=${1:-}
state=${2:-}
if [ -z "$cmd" ] || [ -z "$state" ]; then
  echo "usage: $0 start|stop <state-dir>" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
WP_CORE=${TORVANE_WP_CORE:-/usr/share/wordpress}

stop_pid() {  # stop_pid <pidfile>: stops the process group the pid leads
  [ -f "$1" ] || return 0
  pid=$(cat "$1" 2>/dev/null || true)
  rm -f "$1"
  [ -n "$pid" ] || return 0
  # Each server runs in a process group of its own (PHP's worker processes
  # outlive their parent), so the whole group is stopped. Everything the
  # servers hold is thrown away afterwards, so there is no shutdown to wait for.
  kill -KILL -- "-$pid" 2>/dev/null || kill -KILL "$pid" 2>/dev/null || return 0
  i=0
  # Zombies count as gone: in a container nothing may reap them.
  while pgrep -g "$pid" -r D,R,S,T,t,I > /dev/null 2>&1; do
    i=$((i + 1))
    if [ $i -gt 100 ]; then break; fi
    sleep 0.02
  done
}

do_stop() {
  stop_pid "$state/php.pid"
  stop_pid "$state/mysqld.pid"
  if [ -f "$state/runtime" ]; then
    rt=$(cat "$state/runtime")
    case "$rt" in
      */torvane-wp.*) rm -rf "$rt" ;;
    esac
  fi
  rm -f "$state/runtime" "$state/state.json" "$state/env"
}

daemon() {  # daemon <pidfile> <logfile> <command...>: a new session, pid written by the process itself
  pidfile=$1; log=$2; shift 2
  rm -f "$pidfile"
  setsid -f sh -c 'echo $$ > "$0.tmp" && mv "$0.tmp" "$0" && exec "$@"' "$pidfile" "$@" \
    < /dev/null > "$log" 2>&1
  # No clock bound here or below: a start that never comes is CTest's
  # time-out to end, so a loaded machine only makes the wait longer.
  until [ -s "$pidfile" ]; do
    sleep 0.02
  done
}

write_wp_config() {  # write_wp_config <file> <url> <db password> <socket> <salts>
  cat > "$1" <<PHP
<?php
define('DB_NAME', 'wordpress');
define('DB_USER', 'wordpress');
define('DB_PASSWORD', '$3');
define('DB_HOST', 'localhost:$4');
define('DB_CHARSET', 'utf8mb4');
define('DB_COLLATE', '');
$5
\$table_prefix = 'wp_';
define('WP_HOME', '$2');
define('WP_SITEURL', '$2');
define('WP_CONTENT_DIR', __DIR__ . '/wp-content');
define('WP_CONTENT_URL', '$2/wp-content');
define('WP_ENVIRONMENT_TYPE', 'local');
define('WP_DEBUG', false);
define('WP_DEBUG_DISPLAY', false);
define('DISABLE_WP_CRON', true);
define('AUTOMATIC_UPDATER_DISABLED', true);
define('WP_AUTO_UPDATE_CORE', false);
define('WP_HTTP_BLOCK_EXTERNAL', true);
define('FS_METHOD', 'direct');
define('WP_POST_REVISIONS', false);
if (!defined('ABSPATH')) define('ABSPATH', __DIR__ . '/');
require_once ABSPATH . 'wp-settings.php';
PHP
}

free_port() {
  php -r '$s = stream_socket_server("tcp://127.0.0.1:0", $e, $m); $n = stream_socket_get_name($s, false); echo substr($n, strrpos($n, ":") + 1);'
}

random_hex() { php -r 'echo bin2hex(random_bytes(16));'; }

do_start() {
  for tool in php mariadb-install-db mariadbd mariadb curl; do
    command -v "$tool" >/dev/null 2>&1 || { echo "wp_env: $tool is not installed" >&2; exit 1; }
  done
  [ -f "$WP_CORE/wp-settings.php" ] || { echo "wp_env: no WordPress code in $WP_CORE" >&2; exit 1; }

  mkdir -p "$state"
  do_stop  # a run that was interrupted may have left servers behind
  state=$(cd "$state" && pwd)
  rt=$(mktemp -d "${TMPDIR:-/tmp}/torvane-wp.XXXXXX")  # short path: socket names are limited
  chmod 700 "$rt"
  echo "$rt" > "$state/runtime"
  user=$(id -un)

  # --- MariaDB on a private socket -----------------------------------------
  sock="$rt/mysql.sock"
  cat > "$rt/my.cnf" <<CNF
[mysqld]
datadir=$rt/db
socket=$sock
tmpdir=$rt/tmp
pid-file=$rt/mysqld.pid
log-error=$state/mysqld.log
skip-networking
skip-name-resolve
user=$user
character-set-server=utf8mb4
collation-server=utf8mb4_unicode_ci
innodb_buffer_pool_size=32M
innodb_log_file_size=8M
innodb_flush_log_at_trx_commit=0
innodb_doublewrite=0
skip-log-bin
performance_schema=OFF
innodb_buffer_pool_dump_at_shutdown=0
innodb_buffer_pool_load_at_startup=0
[client]
socket=$sock
user=root
CNF
  mkdir -p "$rt/db" "$rt/tmp"
  mariadb-install-db --defaults-file="$rt/my.cnf" --auth-root-authentication-method=normal \
    --skip-test-db --skip-name-resolve > "$state/mysql-install.log" 2>&1 \
    || { echo "wp_env: mariadb-install-db failed, see $state/mysql-install.log" >&2; exit 1; }
  daemon "$state/mysqld.pid" /dev/null mariadbd --defaults-file="$rt/my.cnf"
  until [ -S "$sock" ] && mariadb --defaults-file="$rt/my.cnf" -e 'SELECT 1' > /dev/null 2>&1; do
    if ! kill -0 "$(cat "$state/mysqld.pid")" 2>/dev/null; then
      echo "wp_env: MariaDB exited, see $state/mysqld.log" >&2; exit 1
    fi
    sleep 0.05
  done
  dbpass=$(random_hex)
  mariadb --defaults-file="$rt/my.cnf" <<SQL
CREATE DATABASE wordpress CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;
CREATE USER 'wordpress'@'localhost' IDENTIFIED BY '$dbpass';
GRANT ALL PRIVILEGES ON wordpress.* TO 'wordpress'@'localhost';
SQL

  # --- A private document root over Debian's WordPress code -----------------
  # PHP resolves symbolic links in __DIR__, so the top-level files that find
  # wp-config.php through their own folder (wp-load.php and friends) are
  # copied; wp-admin and wp-includes are linked; wp-content is private.
  doc="$rt/htdocs"
  mkdir -p "$doc/wp-content/uploads" "$doc/wp-content/plugins" "$doc/wp-content/themes" \
           "$doc/wp-content/mu-plugins"
  # WordPress makes the year/month folder of the uploads on a month's first
  # upload, and two uploads at once (the server has several workers, the tests
  # run side by side) race in that mkdir: the loser answers "Unable to create
  # directory". The folders of this month and of the next (a run may pass
  # midnight at the month's end) are made here instead.
  this_month="$(date -u +%Y-%m-01)"
  for month in "$this_month" "$(date -u -d "$this_month +1 month" +%Y-%m-01)"; do
    mkdir -p "$doc/wp-content/uploads/${month:0:4}/${month:5:2}"
  done
  for f in "$WP_CORE"/*.php; do
    case "$(basename "$f")" in wp-config.php|wp-config-sample.php) continue ;; esac
    cp "$f" "$doc/"
  done
  ln -s "$WP_CORE/wp-admin" "$doc/wp-admin"
  ln -s "$WP_CORE/wp-includes" "$doc/wp-includes"
  cp "$here/router.php" "$rt/router.php"
  cp "$here/torvane-test-site.php" "$doc/wp-content/mu-plugins/"

  salts=""
  for k in AUTH_KEY SECURE_AUTH_KEY LOGGED_IN_KEY NONCE_KEY AUTH_SALT SECURE_AUTH_SALT LOGGED_IN_SALT NONCE_SALT; do
    salts="$salts
define('$k', '$(random_hex)');"
  done
  token=$(random_hex)
  echo "$token" > "$doc/torvane-fixture-token.txt"

  # --- PHP's built-in server on a port of its own -----------------------------
  # The port is picked free and then bound by PHP, so another server may take
  # it in between: the token file proves that the answer is this server's, and
  # a lost race is tried again on a new port.
  started=""
  for attempt in 1 2 3 4 5; do
    port=$(free_port)
    url="http://127.0.0.1:$port"
    write_wp_config "$doc/wp-config.php" "$url" "$dbpass" "$sock" "$salts"
    PHP_CLI_SERVER_WORKERS=${TORVANE_WP_WORKERS:-8} daemon "$state/php.pid" "$state/php.log" \
      php -S "127.0.0.1:$port" -t "$doc" \
      -d display_errors=0 -d log_errors=1 -d error_log="$state/php-errors.log" \
      -d memory_limit=256M -d post_max_size=64M -d upload_max_filesize=64M \
      -d opcache.enable_cli=1 -d max_execution_time=120 \
      "$rt/router.php"
    while kill -0 "$(cat "$state/php.pid")" 2>/dev/null; do
      if [ "$(curl -s "$url/torvane-fixture-token.txt" 2>/dev/null || true)" = "$token" ]; then
        started=yes
        break
      fi
      sleep 0.05
    done
    [ -n "$started" ] && break
    stop_pid "$state/php.pid"
  done
  [ -n "$started" ] || { echo "wp_env: the web server did not start, see $state/php.log" >&2; exit 1; }

  # --- Install with WordPress's own functions ---------------------------------
  php -d display_errors=stderr -d memory_limit=256M "$here/install.php" "$doc" "$url" "$rt/install.json" \
    > "$state/install.log" 2>&1 \
    || { echo "wp_env: WordPress install failed:" >&2; cat "$state/install.log" >&2; exit 1; }
  [ "$(curl -s -o /dev/null -w '%{http_code}' "$url/wp-json/" 2>/dev/null || true)" = "200" ] \
    || { echo "wp_env: $url/wp-json/ does not answer 200, see $state/php-errors.log" >&2; exit 1; }

  php -r '
    $in = json_decode(file_get_contents($argv[1]), true);
    $in["mysql_socket"] = $argv[2]; $in["runtime_dir"] = $argv[3];
    $in["php_log"] = $argv[4] . "/php.log";
    file_put_contents($argv[4] . "/state.json.tmp", json_encode($in, JSON_PRETTY_PRINT | JSON_UNESCAPED_SLASHES) . "\n");
    $env = "";
    foreach (["url" => "TORVANE_WP_URL", "admin_user" => "TORVANE_WP_ADMIN_USER",
              "admin_password" => "TORVANE_WP_ADMIN_PASSWORD", "author_user" => "TORVANE_WP_AUTHOR_USER",
              "author_password" => "TORVANE_WP_AUTHOR_PASSWORD"] as $k => $v)
      $env .= $v . "=\x27" . $in[$k] . "\x27\n";
    file_put_contents($argv[4] . "/env", $env);
  ' "$rt/install.json" "$sock" "$rt" "$state"
  chmod 600 "$state/state.json.tmp" "$state/env"
  mv "$state/state.json.tmp" "$state/state.json"
  echo "WordPress is up at $url (state in $state/state.json)"
}

case "$cmd" in
  start) do_start ;;
  stop) do_stop ;;
  *) echo "usage: $0 start|stop <state-dir>" >&2; exit 2 ;;
esac
