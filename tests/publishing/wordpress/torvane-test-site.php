<?php
/*
 * Plugin Name: Torvane test site
 * Description: Keeps the private test WordPress quiet: no mail, no outgoing requests.
 */
if (!function_exists('wp_mail')) {
    function wp_mail($to, $subject, $message, $headers = '', $attachments = array()) {
        return true;
    }
}
add_filter('pre_http_request', function ($pre, $args, $url) {
    $host = wp_parse_url($url, PHP_URL_HOST);
    if ($host === '127.0.0.1' || $host === 'localhost') {
        return $pre;
    }
    return new WP_Error('http_request_blocked', 'Outgoing requests are off on the test site.');
}, 10, 3);
