<?php
/*
 * WordPress's own filter of allowed post markup, asked directly: POST /wp-json/orvane-test/v1/kses with
 * {"fragments": [...]} answers each fragment as wp_kses_post leaves it (the filter an account without
 * unfiltered_html saves through, its pre-filters included), beside the filter's lists: the allowed post
 * markup with its global attributes, the protocols, the address attributes and the style properties
 * safecss_filter_attr keeps. Administrators only.
 */

add_action('rest_api_init', function () {
  register_rest_route('orvane-test/v1', '/kses', array(
    'methods' => 'POST',
    'permission_callback' => function () { return current_user_can('manage_options'); },
    'callback' => function (WP_REST_Request $request) {
      $filtered = array();
      foreach ((array) $request->get_param('fragments') as $fragment) $filtered[] = wp_kses_post((string) $fragment);
      $elements = array();
      foreach (wp_kses_allowed_html('post') as $tag => $attributes)
        $elements[$tag] = array_keys(is_array($attributes) ? $attributes : array());
      $properties = array();
      $capture = function ($list) use (&$properties) { $properties = $list; return $list; };
      add_filter('safe_style_css', $capture, PHP_INT_MAX);
      safecss_filter_attr('color: red');
      remove_filter('safe_style_css', $capture, PHP_INT_MAX);
      return array(
        'version' => get_bloginfo('version'),
        'filtered' => $filtered,
        'elements' => (object) $elements,
        'protocols' => array_values(wp_allowed_protocols()),
        'uri_attributes' => array_values(wp_kses_uri_attributes()),
        'style_properties' => array_values($properties),
      );
    },
  ));
});
