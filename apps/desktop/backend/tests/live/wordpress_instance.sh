#!/usr/bin/env bash
# A private WordPress on 127.0.0.1 for the live tests: Debian's wordpress package served by our own
# nginx, PHP-FPM and MariaDB instances, all inside DIR and stopped again by "stop" (or by the watchdog
# when the test process OWNER ends). Nothing is written outside DIR, temporary files included (TMPDIR and
# each server's own temp settings point into DIR/tmp), so many instances can start at once; no system
# service is touched.
#
#   wordpress_instance.sh start DIR PORT OWNER_PID   prints one JSON line: base_url, username, password, items
#   wordpress_instance.sh stop DIR
#
# A failed start exits 1 and says on standard error which step failed, with the last lines of each log;
# 77 means a package is missing.
set -Eeuo pipefail
script_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

cmd=$1
dir=$2

stop_all() {
  for name in nginx php-fpm mariadb watchdog; do
    if [[ -f "$dir/$name.pid" ]]; then
      pid=$(cat "$dir/$name.pid")
      kill "$pid" 2>/dev/null || true
    fi
  done
  for name in nginx php-fpm mariadb; do
    if [[ -f "$dir/$name.pid" ]]; then
      pid=$(cat "$dir/$name.pid")
      for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      if kill -0 "$pid" 2>/dev/null; then kill -9 "$pid" 2>/dev/null || true; fi
      rm -f "$dir/$name.pid"
    fi
  done
}

if [[ $cmd == stop ]]; then
  stop_all
  exit 0
fi

port=$3
owner=$4
wp_src=/usr/share/wordpress
for tool in mariadb-install-db mariadbd mariadb nginx php; do
  command -v "$tool" >/dev/null || [[ -x /usr/sbin/$tool ]] || { echo "missing $tool" >&2; exit 77; }
done
fpm=$(ls /usr/sbin/php-fpm* 2>/dev/null | head -n1 || true)
[[ -n $fpm && -d $wp_src ]] || { echo "missing php-fpm or wordpress" >&2; exit 77; }
run_as=$(id -un)
base="http://127.0.0.1:$port"

# A failed start names its step, shows the logs' last lines and stops what it had started. errtrace (-E)
# hands the trap on to functions: without it a command failing inside one ends the script without a word.
step="creating $dir"
fail() {
  trap - ERR
  echo "WordPress did not start: step \"$step\" failed: $1" >&2
  local log
  for log in "$dir"/logs/*; do
    if [[ -s $log ]]; then
      echo "--- $(basename "$log"), last lines:" >&2
      tail -n 40 "$log" >&2
    fi
  done
  stop_all
  exit 1
}
trap 'fail "exit status $? at line $LINENO: $BASH_COMMAND"' ERR

# Every temporary file of this instance stays in it: concurrent MariaDB bootstraps sharing /tmp have been
# seen to fail on each other's temporary tables ("Unknown table 'mysql.tmp_user_sys'").
mkdir -p "$dir"/tmp/{mariadb,php,php-sessions}
export TMPDIR=$dir/tmp
mkdir -p "$dir"/{mysql,root,wp-content/plugins,wp-content/mu-plugins,wp-content/themes,wp-content/uploads,nginx-tmp,logs}

# Shortcodes as themes and plugins register them (must-use plugins load by themselves): one with a text
# attribute, one that renders its enclosed content inside a link, one that prints it as code, one with a dotted name;
# page-builder elements (sections, rows, columns, text modules), a theme's columns and tabs, each wrapping the
# shortcodes and text it encloses in divs as they do; a notice that writes its attribute as body text, a teaser
# that prints its attribute in place of its content, and wrappers that show their items reversed or shuffled;
# shortcodes whose output prints shortcode tags, a note that drops its content and a call to action; a
# render_block filter that hides blocks, and dynamic blocks that show their text as code or inside a link;
# a tagline and a promotion printed from code (as a shortcode and as a block), a wrapper block that shows its
# inner blocks reversed and cards that show their content, markup and all, inside a link or as code.
cat >"$dir/wp-content/mu-plugins/orvane-test-shortcodes.php" <<'PHP'
<?php
add_shortcode('orvane_button', function ($atts) {
  $atts = shortcode_atts(['text' => '', 'url' => '#'], $atts, 'orvane_button');
  return '<a class="orvane-button" href="' . esc_url($atts['url']) . '">' . esc_html($atts['text']) . '</a>';
});
add_shortcode('orvane_link', function ($atts, $content = '') {
  $atts = shortcode_atts(['url' => '#'], $atts, 'orvane_link');
  return '<a class="orvane-link" href="' . esc_url($atts['url']) . '">' . do_shortcode($content) . '</a>';
});
add_shortcode('orvane_code', function ($atts, $content = '') {
  return '<pre class="orvane-pre"><code class="orvane-code">' . esc_html($content) . '</code></pre>';
});
add_shortcode('orvane.badge', function ($atts) {
  $atts = shortcode_atts(['text' => ''], $atts, 'orvane.badge');
  return '<a class="orvane-badge" href="/badges/">' . esc_html($atts['text']) . '</a>';
});
foreach (['orvane_section', 'orvane_row', 'orvane_column', 'orvane_row_inner', 'orvane_column_inner', 'orvane_text',
          'orvane_columns', 'orvane_col', 'orvane_tabs'] as $orvane_name) {
  add_shortcode($orvane_name, function ($atts, $content = '', $tag = '') {
    return '<div class="' . esc_attr(str_replace('_', '-', $tag)) . '">' . do_shortcode($content) . '</div>';
  });
}
add_shortcode('orvane_tab', function ($atts, $content = '') {
  $atts = shortcode_atts(['title' => ''], $atts, 'orvane_tab');
  return '<div class="orvane-tab"><h4 class="orvane-tab-title">' . esc_html($atts['title']) . '</h4>' .
         '<div class="orvane-tab-panel">' . do_shortcode($content) . '</div></div>';
});
add_shortcode('orvane_notice', function ($atts) {
  $atts = shortcode_atts(['text' => ''], $atts, 'orvane_notice');
  return '<div class="orvane-notice"><p>' . esc_html($atts['text']) . '</p></div>';
});
// A teaser that drops its content and prints its attribute (often the same words) in its place.
add_shortcode('orvane_teaser', function ($atts) {
  $atts = shortcode_atts(['text' => ''], $atts, 'orvane_teaser');
  return '<p class="orvane-teaser">' . esc_html($atts['text']) . '</p>';
});
// The items of an ordering wrapper's content: its top-level shortcodes and the text between them, each
// rendered.
function orvane_items($content) {
  $items = [];
  $at = 0;
  if (preg_match_all('/' . get_shortcode_regex() . '/s', $content, $found, PREG_SET_ORDER | PREG_OFFSET_CAPTURE)) {
    foreach ($found as $match) {
      [$text, $offset] = $match[0];
      $before = trim(substr($content, $at, $offset - $at));
      if ($before !== '') $items[] = do_shortcode($before);
      $items[] = do_shortcode($text);
      $at = $offset + strlen($text);
    }
  }
  $rest = trim(substr($content, $at));
  if ($rest !== '') $items[] = do_shortcode($rest);
  return $items;
}
// Wrappers that show their items in another order: reversed, or shuffled on every request as rotating
// testimonials and sliders do.
add_shortcode('orvane_reverse', function ($atts, $content = '') {
  return '<div class="orvane-reverse">' . implode("\n", array_reverse(orvane_items($content))) . '</div>';
});
add_shortcode('orvane_shuffle', function ($atts, $content = '') {
  $items = orvane_items($content);
  shuffle($items);
  return '<div class="orvane-shuffle">' . implode("\n", $items) . '</div>';
});
// A link shortcode that marks its output with its own tag in a comment, as some plugins do.
add_shortcode('orvane_marked_link', function ($atts, $content = '') {
  $atts = shortcode_atts(['url' => '#'], $atts, 'orvane_marked_link');
  return '<!-- [orvane_marked_link] --><a class="orvane-marked-link" href="' . esc_url($atts['url']) . '">' .
         do_shortcode($content) . '</a>';
});
// A documentation shortcode that prints another shortcode's usage line, as sites about WordPress have.
add_shortcode('orvane_usage', function ($atts) {
  $atts = shortcode_atts(['name' => ''], $atts, 'orvane_usage');
  $name = esc_html($atts['name']);
  return '<p class="orvane-usage"><code>[' . $name . ' url="/shop/"]text[/' . $name . ']</code></p>';
});
// An editor's note that never shows what it encloses, and a call to action that prints its plugin's own text.
add_shortcode('orvane_note', function () { return ''; });
add_shortcode('orvane_cta', function () {
  return '<p class="orvane-cta"><strong>Trail shoes</strong> on sale this week</p>';
});
// A tagline and a promotion a theme prints from its own code: words the post's content may hold too.
add_shortcode('orvane_tagline', function () { return '<p class="orvane-tagline">Our trail shoes last for years.</p>'; });
add_shortcode('orvane_promo', function () { return '<p class="orvane-promo">Shop our trail shoes range today.</p>'; });
// Blocks dropped at render time by an attribute of theirs, as block-visibility plugins do.
add_filter('render_block', function ($html, $block) {
  return empty($block['attrs']['orvaneHidden']) ? $html : '';
}, 10, 2);
// Dynamic blocks that show the text they enclose as a code listing (a snippet) or inside a link (a card).
add_action('init', function () {
  register_block_type('orvane/snippet', ['render_callback' => function ($attrs, $content) {
    return '<div class="wp-block-orvane-snippet"><pre><code>' . esc_html(trim(wp_strip_all_tags($content))) .
           '</code></pre><button type="button">Copy</button></div>';
  }]);
  // A tagline block that prints the same words as the tagline shortcode.
  register_block_type('orvane/tagline', ['render_callback' => function () {
    return '<p class="wp-block-orvane-tagline">Our trail shoes last for years.</p>';
  }]);
  // A wrapper that shows its inner blocks in reverse order, and cards that show their content, markup and all,
  // inside a link or as code.
  register_block_type('orvane/flip', ['render_callback' => function ($attrs, $content, $block) {
    $shown = [];
    foreach ($block->inner_blocks as $inner) $shown[] = $inner->render();
    return '<div class="wp-block-orvane-flip">' . implode("\n", array_reverse($shown)) . '</div>';
  }]);
  register_block_type('orvane/link-card', [
    'attributes' => ['url' => ['type' => 'string', 'default' => '#']],
    'render_callback' => function ($attrs, $content) {
      return '<div class="wp-block-orvane-link-card"><a href="' . esc_url($attrs['url']) . '">' . $content . '</a></div>';
    },
  ]);
  register_block_type('orvane/code-card', ['render_callback' => function ($attrs, $content) {
    return '<div class="wp-block-orvane-code-card"><code>' . $content . '</code></div>';
  }]);
  register_block_type('orvane/card', [
    'attributes' => ['url' => ['type' => 'string', 'default' => '#']],
    'render_callback' => function ($attrs, $content) {
      return '<div class="wp-block-orvane-card"><a href="' . esc_url($attrs['url']) . '">' .
             esc_html(trim(wp_strip_all_tags($content))) . '</a><span>Read more</span></div>';
    },
  ]);
});
PHP
# Filters of the kinds real plugins run, one file each (the live tests of one subject own one file).
for plugin in "$script_dir"/mu-plugins/*.php; do
  [[ -e $plugin ]] && cp "$plugin" "$dir/wp-content/mu-plugins/"
done

# Waits up to $1 seconds of wall-clock time for the command after it to succeed.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

alive() { kill -0 "$(cat "$dir/$1.pid")" 2>/dev/null; }

# PHP on the command line with the same temporary directories as the pool.
php_cli=(php -d "sys_temp_dir=$dir/tmp/php" -d "upload_tmp_dir=$dir/tmp/php"
         -d "session.save_path=$dir/tmp/php-sessions")

# Stops everything when the test process goes away without calling "stop" (killed, crashed, timed
# out), this start-up included if it is still under way.
echo $$ >"$dir/start.pid"
(
  trap - ERR
  set +e
  echo "$BASHPID" >"$dir/watchdog.pid"
  while kill -0 "$owner" 2>/dev/null; do sleep 1; done
  rm -f "$dir/watchdog.pid"  # what follows may run "stop", which must not end this watchdog
  if [[ -f $dir/start.pid ]]; then
    starter=$(cat "$dir/start.pid")
    self=$BASHPID
    children=$(pgrep -P "$starter" | grep -vx "$self" || true)
    kill "$starter" 2>/dev/null || true
    # "timeout" leads a process group of its own: end the whole group (MariaDB's bootstrap server too).
    for child in $children; do kill -- "-$child" 2>/dev/null || kill "$child" 2>/dev/null || true; done
    for child in $children; do
      for _ in $(seq 1 100); do
        kill -0 -- "-$child" 2>/dev/null || kill -0 "$child" 2>/dev/null || break
        sleep 0.1
      done
    done
  fi
  "$0" stop "$dir"
  rm -rf "$dir" "$dir.err"
) >/dev/null 2>&1 &

# nginx on 127.0.0.1:PORT comes first: the port the caller found vacant is held from here on, not only
# after the slow steps, when another server starting meanwhile may have taken it. Debian's fastcgi_params
# send HTTP_HOST without the port, so set it here.
step="nginx on 127.0.0.1:$port"
nginx_user=""
[[ $(id -u) == 0 ]] && nginx_user="user root;"
cat >"$dir/nginx.conf" <<CONF
$nginx_user
daemon off;
worker_processes 1;
pid $dir/nginx.real.pid;
error_log $dir/logs/nginx-error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $dir/nginx-tmp/body;
  fastcgi_temp_path $dir/nginx-tmp/fastcgi;
  proxy_temp_path $dir/nginx-tmp/proxy;
  uwsgi_temp_path $dir/nginx-tmp/uwsgi;
  scgi_temp_path $dir/nginx-tmp/scgi;
  server {
    listen 127.0.0.1:$port;
    root $dir/root;
    index index.php;
    location / { try_files \$uri \$uri/ /index.php?\$args; }
    location ~ \.php\$ {
      include /etc/nginx/fastcgi_params;
      fastcgi_param SCRIPT_FILENAME \$document_root\$fastcgi_script_name;
      fastcgi_param HTTP_HOST 127.0.0.1:$port;
      fastcgi_param SERVER_PORT $port;
      fastcgi_pass unix:$dir/php-fpm.sock;
    }
  }
}
CONF
nginx -c "$dir/nginx.conf" -p "$dir" -e "$dir/logs/nginx-error.log" >/dev/null 2>&1 &
echo $! >"$dir/nginx.pid"
# nginx writes its pid file once it holds the port (a connection could reach whoever else listens there).
listening() { alive nginx || fail "nginx exited (is port $port taken?)"; [[ -s $dir/nginx.real.pid ]]; }
wait_for 60 listening || fail "nginx did not listen within 60 s"

# MariaDB: own data directory, socket and temporary directory, no TCP. Native AIO is off: several
# instances start at once in a parallel test run and share the kernel's AIO contexts. The bootstrap gets a
# second try from an empty directory, since a loaded machine has been seen to fail it once.
step="MariaDB bootstrap (mariadb-install-db)"
install_db() {
  rm -rf "$dir/mysql" "$dir/tmp/mariadb" && mkdir -p "$dir/mysql" "$dir/tmp/mariadb"
  timeout 120 mariadb-install-db --no-defaults --datadir="$dir/mysql" --tmpdir="$dir/tmp/mariadb" \
    --user="$run_as" --auth-root-authentication-method=normal --skip-test-db --innodb-use-native-aio=0 \
    >>"$dir/logs/mariadb-install.log" 2>&1
}
install_db || { echo "--- second try" >>"$dir/logs/mariadb-install.log"; install_db; }
step="MariaDB server"
/usr/sbin/mariadbd --no-defaults --datadir="$dir/mysql" --tmpdir="$dir/tmp/mariadb" --socket="$dir/mysql.sock" \
  --skip-networking --pid-file="$dir/mariadbd.pid" --user="$run_as" --log-error="$dir/logs/mariadb.err" \
  --innodb-flush-log-at-trx-commit=0 --innodb-use-native-aio=0 >/dev/null 2>&1 &
echo $! >"$dir/mariadb.pid"
mariadb_up() { alive mariadb || fail "MariaDB exited during start-up"; [[ -S $dir/mysql.sock ]]; }
wait_for 60 mariadb_up || fail "MariaDB did not start within 60 s"
step="creating the database"
mariadb --no-defaults -S "$dir/mysql.sock" -u root -e "CREATE DATABASE wordpress" >>"$dir/logs/mariadb-client.log" 2>&1

# The WordPress tree: Debian's files, but our own wp-config.php (Debian's would read /etc/wordpress).
step="WordPress files"
for f in "$wp_src"/*.php; do
  [[ $(basename "$f") == wp-config.php ]] || cp "$f" "$dir/root/"
done
ln -s "$wp_src/wp-admin" "$dir/root/wp-admin"
ln -s "$wp_src/wp-includes" "$dir/root/wp-includes"
salt=$(head -c 48 /dev/urandom | base64 | tr -d '/+=')
cat >"$dir/root/wp-config.php" <<PHP
<?php
define('DB_NAME', 'wordpress');
define('DB_USER', 'root');
define('DB_PASSWORD', '');
define('DB_HOST', 'localhost:$dir/mysql.sock');
define('DB_CHARSET', 'utf8mb4');
define('WP_HOME', '$base');
define('WP_SITEURL', '$base');
define('WP_CONTENT_DIR', '$dir/wp-content');
define('WP_TEMP_DIR', '$dir/tmp/php/');
// Application passwords over plain HTTP need a local environment.
define('WP_ENVIRONMENT_TYPE', 'local');
define('WP_HTTP_BLOCK_EXTERNAL', true);
define('AUTOMATIC_UPDATER_DISABLED', true);
define('DISABLE_WP_CRON', true);
define('AUTH_KEY', '$salt-1'); define('SECURE_AUTH_KEY', '$salt-2'); define('LOGGED_IN_KEY', '$salt-3');
define('NONCE_KEY', '$salt-4'); define('AUTH_SALT', '$salt-5'); define('SECURE_AUTH_SALT', '$salt-6');
define('LOGGED_IN_SALT', '$salt-7'); define('NONCE_SALT', '$salt-8');
\$table_prefix = 'wp_';
if (!defined('ABSPATH')) define('ABSPATH', __DIR__ . '/');
require_once ABSPATH . 'wp-settings.php';
PHP

# PHP-FPM on a socket in DIR, its temporary, upload and session files in DIR/tmp.
step="PHP-FPM"
root_flag=()
pool_user=""
if [[ $(id -u) == 0 ]]; then root_flag=(-R); pool_user="user = root
group = root"; fi
cat >"$dir/php-fpm.conf" <<CONF
[global]
pid = $dir/php-fpm.real.pid
error_log = $dir/logs/php-fpm.log
daemonize = no
[www]
$pool_user
listen = $dir/php-fpm.sock
pm = static
pm.max_children = 4
clear_env = yes
env[TMPDIR] = $dir/tmp
php_admin_value[sys_temp_dir] = $dir/tmp/php
php_admin_value[upload_tmp_dir] = $dir/tmp/php
php_admin_value[session.save_path] = $dir/tmp/php-sessions
php_admin_value[error_log] = $dir/logs/php-errors.log
php_admin_flag[log_errors] = on
CONF
"$fpm" -y "$dir/php-fpm.conf" -F "${root_flag[@]}" >/dev/null 2>&1 &
echo $! >"$dir/php-fpm.pid"
fpm_up() { alive php-fpm || fail "PHP-FPM exited during start-up"; [[ -S $dir/php-fpm.sock ]]; }
wait_for 60 fpm_up || fail "PHP-FPM did not start within 60 s"

# Install WordPress, an application password and the content, from PHP.
step="WordPress install (setup.php)"
cat >"$dir/setup.php" <<'PHP'
<?php
[$script, $root, $host] = $argv;
$_SERVER['HTTP_HOST'] = $host;
$_SERVER['SERVER_NAME'] = '127.0.0.1';
$_SERVER['REQUEST_URI'] = '/';
define('WP_INSTALLING', true);
function wp_new_blog_notification() {}
require $root . '/wp-load.php';
require_once ABSPATH . 'wp-admin/includes/upgrade.php';
wp_install('Orvane Live', 'admin', 'admin@example.com', false, '', wp_generate_password(24));
global $wp_rewrite;
$wp_rewrite->set_permalink_structure('/%postname%/');
$wp_rewrite->flush_rules(false);
$user = get_user_by('login', 'admin');
wp_set_current_user($user->ID);
// The sample post and page of a fresh install are not part of the test's content.
foreach (get_posts(['post_type' => ['post', 'page'], 'post_status' => 'any', 'numberposts' => -1]) as $p)
  wp_delete_post($p->ID, true);
[$password] = WP_Application_Passwords::create_new_application_password($user->ID, ['name' => 'orvane-live']);

$words = function (int $n, string $seed) {
  $out = [];
  for ($i = 0; $i < $n; $i++) $out[] = $seed . $i;
  return implode(' ', $out);
};
$items = [];
$add = function (array $args) use (&$items) {
  $id = wp_insert_post($args + ['post_status' => 'publish'], true);
  if (is_wp_error($id)) { fwrite(STDERR, $id->get_error_message()); exit(1); }
  $items[] = ['id' => $id, 'type' => $args['post_type'], 'status' => $args['post_status'] ?? 'publish',
              'title' => $args['post_title'], 'link' => get_permalink($id)];
  return $id;
};
$guide = $add(['post_type' => 'post', 'post_title' => 'Brewing guide', 'post_name' => 'brewing-guide',
               'post_content' => '<p>' . $words(60, 'brew') . '</p>']);
$about = $add(['post_type' => 'page', 'post_title' => 'About us', 'post_name' => 'about',
               'post_content' => '<p>' . $words(40, 'about') . '</p>']);
$add(['post_type' => 'post', 'post_title' => 'Grinders compared', 'post_name' => 'grinders',
      'post_content' => '<p>' . $words(50, 'grind') . ' <a href="' . get_permalink($guide) . '">brewing guide</a> ' .
                        '<a href="/about/">who we are</a> <a href="https://example.org/x">elsewhere</a> ' .
                        '<a href="mailto:team@example.com">mail us</a></p>']);
$add(['post_type' => 'post', 'post_title' => 'Short note', 'post_name' => 'short-note',
      'post_content' => '<p>Only a few words here.</p>']);
// Enough further posts for a second listing page, each long enough not to count as page-builder content.
for ($i = 1; $i <= 105; $i++)
  $add(['post_type' => 'post', 'post_title' => "Filler $i", 'post_name' => "filler-$i",
        'post_content' => '<p>' . $words(25, "filler{$i}x") . '</p>']);
$add(['post_type' => 'post', 'post_title' => 'Unfinished draft', 'post_status' => 'draft',
      'post_content' => '<p>' . $words(30, 'draft') . '</p>']);
$add(['post_type' => 'page', 'post_title' => 'Draft page', 'post_status' => 'draft',
      'post_content' => '<p>' . $words(30, 'draftpage') . '</p>']);
$add(['post_type' => 'post', 'post_title' => 'Private post', 'post_status' => 'private',
      'post_content' => '<p>' . $words(30, 'private') . '</p>']);
// A benchmark's site: further published posts of ordinary size (paragraphs, a few links) up to
// ORVANE_LIVE_POSTS in all.
$wanted = (int) getenv('ORVANE_LIVE_POSTS');
$published = count(array_filter($items, fn($i) => $i['type'] === 'post' && $i['status'] === 'publish'));
for ($i = 1; $published < $wanted; $i++, $published++) {
  $content = '';
  for ($p = 0; $p < 2 + $i % 5; $p++)
    $content .= '<p>' . $words(40 + ($i * 7 + $p) % 60, "bench{$i}p{$p}w") . ' <a href="/filler-' . (1 + $i % 105) .
                '/">filler ' . $p . '</a> <a href="https://example.org/' . $i . '">elsewhere</a>.</p>' . "\n";
  $add(['post_type' => 'post', 'post_title' => "Bench post $i", 'post_name' => "bench-post-$i",
        'post_content' => $content]);
}
echo json_encode(['username' => 'admin', 'password' => $password, 'items' => $wanted > 0 ? [] : $items]), "\n";
PHP
timeout 120 "${php_cli[@]}" "$dir/setup.php" "$dir/root" "127.0.0.1:$port" 2>"$dir/logs/setup.err" |
  tail -n1 >"$dir/setup.json"

step="first answer from $base"
answers() {
  alive nginx || fail "nginx exited"
  local code
  code=$("${php_cli[@]}" -r '$c = stream_context_create(["http" => ["timeout" => 2, "ignore_errors" => true]]);
    @file_get_contents($argv[1], false, $c);
    echo isset($http_response_header[0]) ? explode(" ", $http_response_header[0])[1] : 0;' "$base/wp-json/" 2>/dev/null || true)
  [[ $code == 200 ]]
}
wait_for 60 answers || fail "WordPress did not answer on $base within 60 s"
step="reporting the instance"
"${php_cli[@]}" -r '$d = json_decode(file_get_contents($argv[1]), true); $d["base_url"] = $argv[2]; echo json_encode($d), "\n";' \
  "$dir/setup.json" "$base"
trap - ERR
rm -f "$dir/start.pid"
