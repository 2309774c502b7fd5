#pragma once
// The shortcodes the WordPress fake has registered, rendered the way WordPress's do_shortcode does:
// `[name attrs]`, `[name attrs /]` or `[name attrs]content[/name]` (content up to the first closing tag of
// that name), `[[name]]` written as the literal `[name]`, and every bracket of an unregistered name left
// as it stands. What a shortcode renders:
//   row, column, text_block, one_half, tabs, tab  <div class="{name}">content</div>, its shortcodes rendered
//   button url="..."                               <a class="button" href="{url}">content</a>
//   code                                           <pre><code>content, HTML-escaped</code></pre>
//   label text="..."                               <span class="label">{text}</span> (content ignored)
//   teaser text="..."                              <p class="teaser">{text}</p> (content dropped)
//   reverse, shuffle                               <div class="{name}">items</div>: the content's items
//                                                  (split at blank lines), each rendered, joined by a blank
//                                                  line in reverse order, or for shuffle turned one place
//                                                  further at every rendering in this process
//   caption                                        <figure class="wp-caption">{image}<figcaption
//                                                  class="wp-caption-text">{rest}</figcaption></figure>
#include <string>
#include <string_view>

namespace orvane::testing {

std::string render_fake_shortcodes(std::string_view raw);

}  // namespace orvane::testing
