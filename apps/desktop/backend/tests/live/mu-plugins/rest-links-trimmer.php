<?php
/*
 * A plugin that trims REST answers to save bytes, as some sites run: it takes every link out of each post and
 * page it answers, `_links` included. Only for users whose login starts with "nolinks", so that no other
 * test's requests see it.
 */

$orvane_trim_links = function ($response) {
  $user = wp_get_current_user();
  if (!$user || strpos($user->user_login, 'nolinks') !== 0) return $response;
  foreach (array_keys($response->get_links()) as $relation) $response->remove_link($relation);
  return $response;
};
add_filter('rest_prepare_post', $orvane_trim_links, 99);
add_filter('rest_prepare_page', $orvane_trim_links, 99);
