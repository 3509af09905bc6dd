<?php
// Installs WordPress into the private document root with WordPress's own
// functions and writes the accounts for the tests as JSON.
//   php install.php <docroot> <site-url> <out.json>
[$self, $doc, $url, $out] = $argv;
$parts = parse_url($url);
$_SERVER['HTTP_HOST'] = $parts['host'] . (isset($parts['port']) ? ':' . $parts['port'] : '');
$_SERVER['SERVER_NAME'] = $parts['host'];
$_SERVER['REQUEST_URI'] = '/';
$_SERVER['SERVER_PROTOCOL'] = 'HTTP/1.1';
define('WP_INSTALLING', true);

function wp_new_blog_notification($blog_title, $blog_url, $user_id, $password) {}

require $doc . '/wp-load.php';
require_once ABSPATH . 'wp-admin/includes/upgrade.php';

$admin_login = bin2hex(random_bytes(12));
$result = wp_install('Torvane Test Site', 'admin', 'admin@example.invalid', false, '', wp_slash($admin_login), 'en_US');
if (is_wp_error($result) || empty($result['user_id'])) {
    fwrite(STDERR, "wp_install failed\n");
    exit(1);
}
$admin_id = (int) $result['user_id'];

$author_id = wp_insert_user(array(
    'user_login' => 'author',
    'user_pass' => bin2hex(random_bytes(12)),
    'user_email' => 'author@example.invalid',
    'display_name' => 'Test Author',
    'role' => 'author',
));
if (is_wp_error($author_id)) {
    fwrite(STDERR, 'author: ' . $author_id->get_error_message() . "\n");
    exit(1);
}

global $wp_rewrite;
$wp_rewrite->set_permalink_structure('/%postname%/');
update_option('permalink_structure', '/%postname%/');
flush_rewrite_rules(false);

// More than one page of categories (the REST route pages at 100), with
// names whose order depends on ignoring letter case.
for ($i = 1; $i <= 101; $i++) {
    wp_insert_term(sprintf('Topic %03d', $i), 'category');
}
foreach (array('apple', 'Banana', 'cherry', 'Zebra') as $name) {
    wp_insert_term($name, 'category');
}

$passwords = array();
foreach (array('admin' => $admin_id, 'author' => $author_id) as $who => $id) {
    $made = WP_Application_Passwords::create_new_application_password($id, array('name' => 'torvane-tests'));
    if (is_wp_error($made)) {
        fwrite(STDERR, "$who application password: " . $made->get_error_message() . "\n");
        exit(1);
    }
    $passwords[$who] = $made[0];
}

file_put_contents($out, json_encode(array(
    'url' => $url,
    'admin_user' => 'admin',
    'admin_id' => $admin_id,
    'admin_password' => $passwords['admin'],
    'admin_login_password' => $admin_login,
    'author_user' => 'author',
    'author_id' => (int) $author_id,
    'author_password' => $passwords['author'],
), JSON_UNESCAPED_SLASHES));
echo "installed\n";
