<?php
/*
 * A security plugin's and a firewall's answers to the read by id of an item that is not published, as some
 * sites run them: the plugin answers 401 `rest_cannot_access` with a password that works, the firewall an HTML
 * 403 page. Only items whose slug starts with "orvane-guard-plugin-" or "orvane-guard-firewall-" are guarded,
 * so that no other test's posts see either.
 */

add_action('init', function () {
  $uri = isset($_SERVER['REQUEST_URI']) ? $_SERVER['REQUEST_URI'] : '';
  if (!isset($_SERVER['REQUEST_METHOD']) || $_SERVER['REQUEST_METHOD'] !== 'GET') return;
  if (!preg_match('#/wp-json/wp/v2/(?:posts|pages)/(\d+)(?:[/?]|$)#', $uri, $m)) return;
  $post = get_post((int) $m[1]);
  if (!$post || $post->post_status === 'publish') return;
  if (strpos($post->post_name, 'orvane-guard-plugin-') === 0) {
    status_header(401);
    header('Content-Type: application/json; charset=UTF-8');
    echo wp_json_encode(array(
      'code' => 'rest_cannot_access',
      'message' => 'Only authenticated users can access the REST API.',
      'data' => array('status' => 401),
    ));
    exit;
  }
  if (strpos($post->post_name, 'orvane-guard-firewall-') === 0) {
    status_header(403);
    header('Content-Type: text/html; charset=UTF-8');
    echo '<!DOCTYPE html><html><head><title>403 Forbidden</title></head><body><h1>Access denied</h1>'
      . '<p>This request was blocked by the site firewall.</p></body></html>';
    exit;
  }
}, 1);
