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

// The focus-keyword and description fields of the two SEO plug-ins, kept as
// those plug-ins keep them, so that tests can read back what a post was sent.
add_action('init', function () {
    $keys = array('_yoast_wpseo_focuskw', '_yoast_wpseo_metadesc',
                  'rank_math_focus_keyword', 'rank_math_description');
    foreach ($keys as $key) {
        register_post_meta('post', $key, array(
            'type' => 'string',
            'single' => true,
            'show_in_rest' => true,
            'auth_callback' => function () {
                return current_user_can('edit_posts');
            },
        ));
    }
});
