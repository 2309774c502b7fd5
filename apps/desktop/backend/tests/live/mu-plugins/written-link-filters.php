<?php
// Filters of the kinds real sites run on the links of a post's page, each switched on only for posts whose
// title carries its "wlf-" word: link text wrapped in markup (wlf-span, wlf-strong, wlf-abbr), tracking
// parameters on internal links (wlf-utm), a box repeating the internal links of the post's stored content with
// their posts' titles (wlf-box), and a "see also" printer linking the post with the slug "wlf-trail-shoes" that prints on a write's
// reply only (wlf-seealso-onwrite) or on reads only (wlf-seealso-onread): its pick differs between the read
// before a write and the write's reply, the same way on every run. Link-indicator plugins add a mark inside
// every link: an arrow as text (wlf-arrow) or an icon in a span of its own (wlf-icon). An editor who saves the
// post between an apply's write and its putting back (wlf-edit-after-write): the first read of the post after
// an update that wrote a link saves it again with a paragraph more.

function orvane_wlf_modes() {
  $post = get_post();
  if (!$post || strpos($post->post_title, 'wlf-') === false) return [];
  preg_match_all('/wlf-[a-z-]+/', $post->post_title, $found);
  return $found[0];
}

function orvane_wlf_is_internal($href) {
  $home = home_url();
  return strpos($href, $home) === 0 || (strpos($href, '/') === 0 && strpos($href, '//') !== 0);
}

add_filter('the_content', function ($html) {
  $modes = orvane_wlf_modes();
  if (!$modes) return $html;
  if (in_array('wlf-box', $modes, true)) {
    // Read from the stored content, as such boxes do: a link in a block the page drops is listed too.
    preg_match_all('/<a\s[^>]*href="([^"]*)"/i', get_post()->post_content, $links);
    $items = '';
    foreach ($links[1] as $href) {
      if (!orvane_wlf_is_internal($href)) continue;
      $id = url_to_postid(html_entity_decode($href));
      if ($id) $items .= '<li><a href="' . $href . '">' . esc_html(get_the_title($id)) . '</a></li>';
    }
    if ($items !== '') $html .= "\n<div class=\"links-box\"><p>Links in this article</p><ul>" . $items . "</ul></div>\n";
  }
  $printing = ($_SERVER['REQUEST_METHOD'] ?? 'GET') === 'GET' ? 'wlf-seealso-onread' : 'wlf-seealso-onwrite';
  if (in_array($printing, $modes, true)) {
    $target = get_page_by_path('wlf-trail-shoes', OBJECT, 'post');
    if ($target) $html .= "\n<p class=\"see-also\">See also: <a href=\"" . esc_url(get_permalink($target)) . "\">trail shoes</a></p>\n";
  }
  $wraps = [
    'wlf-span' => ['<span class="link-text">', '</span>'],
    'wlf-strong' => ['<strong>', '</strong>'],
    'wlf-abbr' => ['<abbr title="Shoes made for rough ground">', '</abbr>'],
  ];
  foreach ($wraps as $mode => [$open, $close]) {
    if (!in_array($mode, $modes, true)) continue;
    $html = preg_replace('/(<a\s[^>]*>)(.*?)(<\/a>)/is', '$1' . $open . '$2' . $close . '$3', $html);
  }
  $marks = [
    'wlf-arrow' => ' &#8599;',
    'wlf-icon' => '<span class="link-icon">&#8599;</span>',
  ];
  foreach ($marks as $mode => $mark) {
    if (!in_array($mode, $modes, true)) continue;
    $html = preg_replace('/(<a\s[^>]*>)(.*?)(<\/a>)/is', '$1$2' . $mark . '$3', $html);
  }
  if (in_array('wlf-utm', $modes, true)) {
    $html = preg_replace_callback('/(<a\s[^>]*href=")([^"#]*)/i', function ($m) {
      if (!orvane_wlf_is_internal($m[2])) return $m[0];
      return $m[1] . $m[2] . (strpos($m[2], '?') === false ? '?' : '&amp;') . 'utm_source=internal&amp;utm_medium=link';
    }, $html);
  }
  return $html;
}, 99);

add_action('rest_after_insert_post', function ($post, $request, $creating) {
  if ($creating || strpos($post->post_title, 'wlf-edit-after-write') === false) return;
  if (stripos($post->post_content, '<a ') === false) return;
  update_post_meta($post->ID, '_wlf_edit_pending', 1);
}, 10, 3);

add_filter('rest_pre_dispatch', function ($result, $server, $request) {
  if ($request->get_method() !== 'GET' || !preg_match('#^/wp/v2/posts/(\d+)$#', $request->get_route(), $m)) return $result;
  $id = (int) $m[1];
  if (!get_post_meta($id, '_wlf_edit_pending', true)) return $result;
  delete_post_meta($id, '_wlf_edit_pending');
  $content = get_post($id)->post_content . "\n\n<!-- wp:paragraph -->\n<p>An editor's new paragraph.</p>\n<!-- /wp:paragraph -->";
  wp_update_post(wp_slash(['ID' => $id, 'post_content' => $content]));
  return $result;
}, 10, 3);
