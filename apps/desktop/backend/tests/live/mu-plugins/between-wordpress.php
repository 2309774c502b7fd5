<?php
// What stands between an application and WordPress on real sites, switched per case by the option
// orvane_between (POST /orvane-test/v1/between with the case's JSON; an empty object switches all off):
//  - "cache": true: a page cache in front of the REST API of posts and pages, keyed by address and account, that
//    keeps every 200 answer to a GET whatever Cache-Control or Pragma say; "cache": "path" keys it by the path
//    alone, as caches that drop the query do.
//  - "fault": {"method", "post", "read" ("edit": context=edit, "state": without), "skip", "times", "do", ...}:
//    the requests of that method to that item, past the first `skip`, `times` of them, are answered so:
//    "redirect": status `status` to `to` followed by the request's path and query, nothing done here;
//    "html": a challenge page with status 200, nothing saved;
//    "empty": an empty answer with status 200, nothing saved;
//    "other": saved, then answered with item `other`'s edit JSON;
//    "fail": saved, then answered 500 as WordPress answers a fatal error in a save hook;
//    "comment": saved, then a proxy's comment added to the answer's content.raw only.
// A request with the header X-Orvane-Direct passes untouched: the test's own look at what WordPress holds.
// GET of the same route gives the setting back, with the fault's "fired": how many requests it answered.

function orvane_between() {
  $between = get_option('orvane_between', []);
  return is_array($between) ? $between : [];
}

function orvane_between_dir() {
  return WP_CONTENT_DIR . '/between-cache';
}

add_action('rest_api_init', function () {
  register_rest_route('orvane-test/v1', '/between', [
    'methods' => 'GET',
    'permission_callback' => function () { return current_user_can('manage_options'); },
    'callback' => function () { return (object) orvane_between(); },
  ]);
  register_rest_route('orvane-test/v1', '/between', [
    'methods' => 'POST',
    'permission_callback' => function () { return current_user_can('manage_options'); },
    'callback' => function ($request) {
      $between = $request->get_json_params();
      update_option('orvane_between', is_array($between) ? $between : [], false);
      foreach (glob(orvane_between_dir() . '/*') ?: [] as $file) unlink($file);
      return ['ok' => true];
    },
  ]);
});

// The item a request of the REST API names, and how: [type, id, read] or null.
function orvane_between_target() {
  $uri = $_SERVER['REQUEST_URI'] ?? '';
  if (!preg_match('#/wp-json/wp/v2/(posts|pages)/(\d+)/?(\?|$)#', $uri, $m)) return null;
  $query = (string) parse_url($uri, PHP_URL_QUERY);
  return [$m[1], (int) $m[2], strpos($query, 'context=edit') !== false ? 'edit' : 'state'];
}

$GLOBALS['orvane_between_do'] = null;

(function () {
  if (isset($_SERVER['HTTP_X_ORVANE_DIRECT'])) return;
  $target = orvane_between_target();
  if (!$target) return;
  $between = orvane_between();
  $method = $_SERVER['REQUEST_METHOD'] ?? 'GET';

  $fault = $between['fault'] ?? null;
  if (is_array($fault) && strtoupper($fault['method'] ?? '') === $method && (int) ($fault['post'] ?? 0) === $target[1]
      && ($method !== 'GET' || ($fault['read'] ?? 'edit') === $target[2])) {
    $seen = (int) ($fault['seen'] ?? 0) + 1;
    $fault['seen'] = $seen;
    $skip = (int) ($fault['skip'] ?? 0);
    $fires = $seen > $skip && $seen <= $skip + (int) ($fault['times'] ?? 1);
    if ($fires) $fault['fired'] = (int) ($fault['fired'] ?? 0) + 1;
    $between['fault'] = $fault;
    update_option('orvane_between', $between, false);
    if ($fires) {
      $do = $fault['do'] ?? '';
      if ($do === 'redirect') {
        header('Location: ' . $fault['to'] . $_SERVER['REQUEST_URI'], true, (int) ($fault['status'] ?? 307));
        exit;
      }
      if ($do === 'html') {
        status_header(200);
        header('Content-Type: text/html; charset=UTF-8');
        echo "<!DOCTYPE html><html><head><title>Just a moment...</title></head><body><p>Checking your browser.</p></body></html>";
        exit;
      }
      if ($do === 'empty') {
        status_header(200);
        header('Content-Type: application/json; charset=UTF-8');
        exit;
      }
      $GLOBALS['orvane_between_do'] = $fault;
    }
  }

  if (!empty($between['cache']) && $method === 'GET') {
    $auth = $_SERVER['HTTP_AUTHORIZATION'] ?? (($_SERVER['PHP_AUTH_USER'] ?? '') . ':' . ($_SERVER['PHP_AUTH_PW'] ?? ''));
    $address = $between['cache'] === 'path' ? strtok($_SERVER['REQUEST_URI'], '?') : $_SERVER['REQUEST_URI'];
    $file = orvane_between_dir() . '/' . md5($address . "\n" . $auth);
    if (is_file($file)) {
      status_header(200);
      header('Content-Type: application/json; charset=UTF-8');
      header('X-Cache: HIT');
      echo file_get_contents($file);
      exit;
    }
    add_filter('rest_pre_echo_response', function ($result) use ($file) {
      if (http_response_code() === 200) {
        if (!is_dir(orvane_between_dir())) mkdir(orvane_between_dir(), 0777, true);
        file_put_contents($file, wp_json_encode($result));
      }
      return $result;
    }, 99);
  }
})();

// The faults that let WordPress save first.
add_filter('rest_post_dispatch', function ($response, $server, $request) {
  $fault = $GLOBALS['orvane_between_do'];
  if (!$fault || !($response instanceof WP_REST_Response) || $response->get_status() !== 200) return $response;
  $do = $fault['do'] ?? '';
  if ($do === 'other') {
    $other = new WP_REST_Request('GET', '/wp/v2/posts/' . (int) $fault['other']);
    $other->set_query_params(['context' => 'edit']);
    return rest_do_request($other);
  }
  if ($do === 'fail') {
    return new WP_REST_Response(['code' => 'internal_server_error',
                                 'message' => 'There has been a critical error on this website.',
                                 'data' => ['status' => 500]], 500);
  }
  if ($do === 'comment') {
    $data = $response->get_data();
    if (isset($data['content']['raw'])) $data['content']['raw'] .= "\n<!-- served by edge-proxy 2.4 -->";
    $response->set_data($data);
  }
  return $response;
}, 99, 3);
