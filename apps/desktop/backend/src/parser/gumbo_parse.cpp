#include "parser/gumbo_parse.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

namespace orvane::html {

namespace {

// Where a refused parse on this thread returns to; null outside a parse. Only gumbo's own code runs between
// the jump point and the jump (its assertion, or our allocator called by it), so no lock is held and no
// destructor is skipped.
struct Escape {
  sigjmp_buf jump;
  const char* assertion = nullptr;
  const char* file = nullptr;
  unsigned int line = 0;
  const char* function = nullptr;
};
thread_local Escape* t_escape = nullptr;

std::atomic<AssertionReporter> g_reporter{nullptr};

[[noreturn]] void refuse(ParseRefusal why) {
  Escape* escape = std::exchange(t_escape, nullptr);
  siglongjmp(escape->jump, static_cast<int>(why));
}

bool is_element(const GumboNode* node) {
  return node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE;
}

// The deepest an element of a document may stand: html and body above the content.
constexpr std::size_t kDocumentDepthLimit = kMaxNestingDepth + 2;

}  // namespace

// A node per byte: twice what the densest well-formed markup builds ("<p>x", a node every two bytes), seven
// times the densest real posts measured; a small document gets room for its html, head and body besides.
std::size_t node_budget(std::size_t source_size) { return source_size + 4096; }

void set_assertion_reporter(AssertionReporter reporter) { g_reporter.store(reporter); }

// Every block gumbo takes for one parse: nodes in slots of chunks of their own, everything else in a ring
// behind a header, so a refused parse hands all of them back. Holding the nodes apart lets a pointer met on
// the way up from a node be told to be a node before it is read, whatever gumbo left in a block of that size.
struct GumboParse::Arena {
  struct alignas(std::max_align_t) Block {
    Block* prev;
    Block* next;
  };
  struct Chunk {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
  };
  static constexpr std::size_t kSlot = sizeof(GumboNode);
  // A slot is a header (the tag, then the next free slot while it is free) and a node.
  static constexpr std::size_t kHeader = 2 * sizeof(std::uintptr_t);
  static constexpr std::size_t kStride = kHeader + kSlot;
  static constexpr std::uintptr_t kSlotTag = 1;
  static constexpr std::size_t kFirstChunkSlots = 64;
  static constexpr int kMaxChunks = 40;
  // Nodes made since the last check and not yet in the tree when last looked at.
  static constexpr int kPending = 4;

  Block ring{&ring, &ring};
  GumboOptions options = kGumboDefaultOptions;
  Chunk chunks[kMaxChunks];
  int chunk_count = 0;
  std::uintptr_t bump = 0;  // the next unused slot of the newest chunk
  void* free_slots = nullptr;
  std::size_t nodes = 0;
  std::size_t budget = 0;
  GumboNode* pending[kPending] = {};
  int pending_next = 0;

  explicit Arena(std::size_t source_size) : budget(node_budget(source_size)) {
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
    arena->check_pending();
    if (size == kSlot) return arena->new_slot();
    auto* block = static_cast<Block*>(std::malloc(sizeof(Block) + size));
    // gumbo does not check what it is given.
    if (!block) refuse(ParseRefusal::kTooLarge);
    block->prev = &arena->ring;
    block->next = arena->ring.next;
    arena->ring.next->prev = block;
    arena->ring.next = block;
    return block + 1;
  }

  static void deallocate(void* userdata, void* pointer) {
    if (!pointer) return;
    auto* arena = static_cast<Arena*>(userdata);
    // A block's header starts with a pointer, a slot's with the tag no pointer is.
    auto* header = static_cast<std::uintptr_t*>(pointer) - 2;
    if (header[0] == kSlotTag) {
      std::memset(pointer, 0, kSlot);
      header[1] = reinterpret_cast<std::uintptr_t>(arena->free_slots);
      arena->free_slots = pointer;
      return;
    }
    Block* block = static_cast<Block*>(pointer) - 1;
    block->prev->next = block->next;
    block->next->prev = block->prev;
    std::free(block);
  }

  void* new_slot() {
    if (++nodes > budget) refuse(ParseRefusal::kTooLarge);
    void* slot = free_slots;
    if (slot) {
      free_slots = reinterpret_cast<void*>((static_cast<std::uintptr_t*>(slot) - 2)[1]);
    } else {
      if (chunk_count == 0 || bump == chunks[chunk_count - 1].end) add_chunk();
      auto* header = reinterpret_cast<std::uintptr_t*>(bump);
      header[0] = kSlotTag;
      slot = header + 2;
      bump += kStride;
    }
    std::memset(slot, 0, kSlot);
    pending[pending_next] = static_cast<GumboNode*>(slot);
    pending_next = (pending_next + 1) % kPending;
    return slot;
  }

  void add_chunk() {
    if (chunk_count == kMaxChunks) refuse(ParseRefusal::kTooLarge);
    const std::size_t bytes = (kFirstChunkSlots << chunk_count) * kStride;
    void* memory = std::malloc(bytes);
    if (!memory) refuse(ParseRefusal::kTooLarge);
    const auto begin = reinterpret_cast<std::uintptr_t>(memory);
    chunks[chunk_count++] = Chunk{begin, begin + bytes};
    bump = begin;
  }

  // Whether `pointer` is the node of a slot. A walk up the tree meets older nodes as it goes: the chunk of
  // the last one found (`hint`) is looked in first, then the older ones.
  bool is_slot(const void* pointer, int& hint) const {
    const auto at = reinterpret_cast<std::uintptr_t>(pointer) - kHeader;
    const auto in = [&](int i) { return at >= chunks[i].begin && at < chunks[i].end; };
    int found = -1;
    if (in(hint)) {
      found = hint;
    } else {
      for (int i = chunk_count - 1; i >= 0 && found < 0; --i) {
        if (i != hint && in(i)) found = i;
      }
    }
    if (found < 0) return false;
    hint = found;
    return (at - chunks[found].begin) % kStride == 0;
  }

  // A node gumbo has put in the tree has its parent set: an element's depth is checked once, on the next
  // allocation (a text's is its element's).
  void check_pending() {
    for (GumboNode*& node : pending) {
      if (!node || !node->parent) continue;
      const GumboNode* placed = std::exchange(node, nullptr);
      if (is_element_slot(placed) && too_deep(placed)) refuse(ParseRefusal::kTooDeep);
    }
  }

  // A slot may hold a string of a node's size: its type is read as the number it holds.
  static bool is_element_slot(const GumboNode* node) {
    std::underlying_type_t<GumboNodeType> type;
    std::memcpy(&type, reinterpret_cast<const unsigned char*>(node) + offsetof(GumboNode, type), sizeof type);
    return type == GUMBO_NODE_ELEMENT || type == GUMBO_NODE_TEMPLATE;
  }

  // Walks up from `node`, stopping at the limit; every parent is checked to be a slot before it is read.
  bool too_deep(const GumboNode* node) const {
    std::size_t depth = 0;
    int hint = chunk_count - 1;
    for (;;) {
      if (is_element_slot(node) && ++depth > kDocumentDepthLimit) return true;
      const GumboNode* parent = node->parent;
      if (!parent || !is_slot(parent, hint)) return false;
      node = parent;
    }
  }

  void release_all() {
    for (Block* block = ring.next; block != &ring;) {
      Block* next = block->next;
      std::free(block);
      block = next;
    }
    ring.prev = ring.next = &ring;
    for (int i = 0; i < chunk_count; ++i) std::free(reinterpret_cast<void*>(chunks[i].begin));
    chunk_count = 0;
    bump = 0;
    free_slots = nullptr;
    for (GumboNode*& node : pending) node = nullptr;
  }
};

namespace {

// Only trivial locals between the jump point and gumbo's frames: the jump skips no destructor.
[[gnu::noinline]] int parse_into(const GumboOptions* options, const char* data, std::size_t size, Escape* escape,
                                 GumboOutput** output) {
  if (const int refused = sigsetjmp(escape->jump, 0); refused != 0) return refused;
  t_escape = escape;
  *output = gumbo_parse_with_options(options, data, size);
  t_escape = nullptr;
  return 0;
}

void report_assertion(const Escape& escape) {
  const AssertionReporter reporter = g_reporter.load();
  if (!reporter) return;
  char text[1024];
  std::snprintf(text, sizeof text, "%s:%u: %s: Assertion `%s' failed.", escape.file ? escape.file : "?",
                escape.line, escape.function ? escape.function : "?", escape.assertion ? escape.assertion : "?");
  reporter(text);
}

}  // namespace

std::size_t element_depth(const GumboNode* node) {
  if (!node) return 0;
  std::size_t deepest = 0;
  std::vector<std::pair<const GumboNode*, std::size_t>> stack{{node, 0}};
  while (!stack.empty()) {
    const auto [current, depth] = stack.back();
    stack.pop_back();
    const GumboVector* children = nullptr;
    if (current->type == GUMBO_NODE_DOCUMENT) children = &current->v.document.children;
    if (is_element(current)) children = &current->v.element.children;
    if (!children) continue;
    for (unsigned i = 0; i < children->length; ++i) {
      const auto* child = static_cast<const GumboNode*>(children->data[i]);
      if (!is_element(child)) continue;
      deepest = std::max(deepest, depth + 1);
      stack.emplace_back(child, depth + 1);
    }
  }
  return deepest;
}

GumboParse::GumboParse(std::string_view source) : arena_(std::make_unique<Arena>(source.size())) {
  Escape escape;
  GumboOutput* output = nullptr;
  refusal_ = static_cast<ParseRefusal>(parse_into(&arena_->options, source.data(), source.size(), &escape, &output));
  // A node the checks along the way did not see (moved, or never looked at again): the tree has the last word.
  if (refusal_ == ParseRefusal::kNone && (!output || element_depth(output->document) > kDocumentDepthLimit))
    refusal_ = ParseRefusal::kTooDeep;
  if (refusal_ == ParseRefusal::kAssertion) report_assertion(escape);
  if (refusal_ == ParseRefusal::kNone) {
    output_ = output;
  } else {
    arena_->release_all();
  }
}

// The arena holds every block of the parse.
GumboParse::~GumboParse() = default;

GumboParse::GumboParse(GumboParse&& other) noexcept
    : arena_(std::move(other.arena_)),
      output_(std::exchange(other.output_, nullptr)),
      refusal_(std::exchange(other.refusal_, ParseRefusal::kNone)) {}

}  // namespace orvane::html

// gumbo reports a failed assertion through the C library's; Debian's libgumbo calls it through its PLT, so
// this definition is the one it reaches. Inside a parse on this thread it ends that parse; anywhere else it
// is the C library's own.
extern "C" [[noreturn]] void __assert_fail(const char* assertion, const char* file, unsigned int line,
                                           const char* function) noexcept {
  if (orvane::html::Escape* escape = orvane::html::t_escape) {
    escape->assertion = assertion;
    escape->file = file;
    escape->line = line;
    escape->function = function;
    orvane::html::refuse(orvane::html::ParseRefusal::kAssertion);
  }
  using AssertFail = void (*)(const char*, const char*, unsigned int, const char*);
  static const auto next = reinterpret_cast<AssertFail>(dlsym(RTLD_NEXT, "__assert_fail"));
  if (next) next(assertion, file, line, function);
  std::fprintf(stderr, "%s:%u: %s: Assertion `%s' failed.\n", file, line, function, assertion);
  std::abort();
}
