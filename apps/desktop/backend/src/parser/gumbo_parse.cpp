#include "parser/gumbo_parse.hpp"

#include <csetjmp>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace orvane::html {

// Every block gumbo takes for one parse, in a ring behind a header, so a parse it gave up on hands all of
// them back.
struct GumboParse::Arena {
  struct alignas(std::max_align_t) Block {
    Block* prev;
    Block* next;
  };
  Block ring{&ring, &ring};
  GumboOptions options = kGumboDefaultOptions;

  Arena() {
    options.allocator = &allocate;
    options.deallocator = &deallocate;
    options.userdata = this;
    options.max_errors = 0;
  }
  ~Arena() { release_all(); }
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  static void* allocate(void* userdata, std::size_t size) {
    auto* arena = static_cast<Arena*>(userdata);
    auto* block = static_cast<Block*>(std::malloc(sizeof(Block) + size));
    // gumbo does not check what it is given; inside a parse this ends the parse, not the process.
    if (!block) std::abort();
    block->prev = &arena->ring;
    block->next = arena->ring.next;
    arena->ring.next->prev = block;
    arena->ring.next = block;
    return block + 1;
  }

  static void deallocate(void*, void* pointer) {
    if (!pointer) return;
    Block* block = static_cast<Block*>(pointer) - 1;
    block->prev->next = block->next;
    block->next->prev = block->prev;
    std::free(block);
  }

  void release_all() {
    for (Block* block = ring.next; block != &ring;) {
      Block* next = block->next;
      std::free(block);
      block = next;
    }
    ring.prev = ring.next = &ring;
  }
};

namespace {

// Where an assertion gumbo fails on this thread returns to; null outside a parse.
thread_local sigjmp_buf* t_escape = nullptr;
std::mutex g_install;
struct sigaction g_previous {};

// Set while the handler found before runs: one that chains back here gets the default action.
thread_local bool t_chaining = false;

void on_abort(int sig, siginfo_t* info, void* context) {
  if (sigjmp_buf* escape = t_escape) {
    t_escape = nullptr;
    siglongjmp(*escape, 1);
  }
  // Not a parse: what handled the signal before.
  if (!t_chaining && g_previous.sa_handler != SIG_DFL) {
    t_chaining = true;
    if (g_previous.sa_flags & SA_SIGINFO) {
      if (g_previous.sa_sigaction) g_previous.sa_sigaction(sig, info, context);
    } else if (g_previous.sa_handler != SIG_IGN) {
      g_previous.sa_handler(sig);
    }
    t_chaining = false;
    return;
  }
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);  // delivered as the handler returns
}

// abort() raises SIGABRT in the calling thread; the handler chains to the one it found, and a handler
// installed later (a test's crash report) is chained to in turn.
void ensure_abort_handler() {
  const std::lock_guard lock(g_install);
  struct sigaction current {};
  sigaction(SIGABRT, nullptr, &current);
  if ((current.sa_flags & SA_SIGINFO) && current.sa_sigaction == &on_abort) return;
  struct sigaction mine {};
  mine.sa_sigaction = &on_abort;
  mine.sa_flags = SA_SIGINFO | (current.sa_flags & SA_ONSTACK);
  sigemptyset(&mine.sa_mask);
  g_previous = current;
  sigaction(SIGABRT, &mine, nullptr);
}

// Only trivial locals between the jump point and gumbo's frames: the jump skips no destructor.
[[gnu::noinline]] GumboOutput* parse_or_null(const GumboOptions* options, const char* data, std::size_t size) {
  sigjmp_buf escape;
  if (sigsetjmp(escape, 1) != 0) return nullptr;
  t_escape = &escape;
  GumboOutput* output = gumbo_parse_with_options(options, data, size);
  t_escape = nullptr;
  return output;
}

}  // namespace

GumboParse::GumboParse(std::string_view source) : arena_(std::make_unique<Arena>()) {
  ensure_abort_handler();
  output_ = parse_or_null(&arena_->options, source.data(), source.size());
  if (!output_) arena_->release_all();
}

GumboParse::~GumboParse() {
  if (output_) gumbo_destroy_output(&arena_->options, output_);
}

GumboParse::GumboParse(GumboParse&& other) noexcept
    : arena_(std::move(other.arena_)), output_(std::exchange(other.output_, nullptr)) {}

}  // namespace orvane::html
