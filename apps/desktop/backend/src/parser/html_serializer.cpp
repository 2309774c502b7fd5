/*
 * Turns a gumbo tree back into HTML text, appending to one string as it goes. Both entry points
 * run the same explicit-stack walk: inner_html starts it once for each child, outer_html once for
 * the node itself. How a text node is written depends on its parent, so nodes are serialised in
 * place, still linked to their tree. The tree is only read, and null gives an empty string.
 */
#include "parser/html_serializer.hpp"

#include <string_view>
#include <vector>

#include "parser/html_tree.hpp"

namespace orvane::html {

namespace {

// write_node stops after the start tag for these. An end tag would not be harmless: a parser reads
// "</br>" as a second line break.
bool is_void(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_AREA: case GUMBO_TAG_BASE: case GUMBO_TAG_BASEFONT: case GUMBO_TAG_BGSOUND:
    case GUMBO_TAG_BR: case GUMBO_TAG_COL: case GUMBO_TAG_EMBED: case GUMBO_TAG_FRAME: case GUMBO_TAG_HR:
    case GUMBO_TAG_IMG: case GUMBO_TAG_INPUT: case GUMBO_TAG_KEYGEN: case GUMBO_TAG_LINK: case GUMBO_TAG_META:
    case GUMBO_TAG_PARAM: case GUMBO_TAG_SOURCE: case GUMBO_TAG_TRACK: case GUMBO_TAG_WBR:
      return true;
    default:
      return false;
  }
}

// Children of these elements are written as they are: the parser reads them back as raw text.
bool has_raw_text(const GumboNode* element) {
  // The namespace counts because a style element inside svg is parsed as ordinary markup, so its
  // text has to be escaped. A null parent also ends here, since is_element is false for null.
  if (!is_element(element) || element->v.element.tag_namespace != GUMBO_NAMESPACE_HTML) return false;
  switch (element->v.element.tag) {
    case GUMBO_TAG_STYLE: case GUMBO_TAG_SCRIPT: case GUMBO_TAG_XMP: case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_NOEMBED: case GUMBO_TAG_NOFRAMES: case GUMBO_TAG_PLAINTEXT: case GUMBO_TAG_NOSCRIPT:
      return true;
    default:
      return false;
  }
}

// Quotes are escaped only in attribute values and angle brackets only in text: a<"b" becomes
// a&lt;"b" as text and a<&quot;b&quot; as a value. The ampersand is escaped in both modes, so that
// text which reads "&lt;" once decoded does not come back as a bare "<".
void escape_into(std::string& out, std::string_view text, bool attribute_mode) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '&') {
      out += "&amp;";
    } else if (c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0') {
      // A no-break space is the two UTF-8 bytes C2 A0. The second is skipped along with the first,
      // or it would be left behind as a stray byte.
      out += "&nbsp;";
      ++i;
    } else if (attribute_mode && c == '"') {
      out += "&quot;";
    } else if (!attribute_mode && c == '<') {
      out += "&lt;";
    } else if (!attribute_mode && c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
}

// gumbo keeps the prefix of a foreign attribute as a namespace and only the local part as its
// name, so the prefix is put back here: "href" in the XLink namespace is written "xlink:href".
std::string attribute_name(const GumboAttribute* attr) {
  switch (attr->attr_namespace) {
    case GUMBO_ATTR_NAMESPACE_XLINK: return std::string("xlink:") + attr->name;
    case GUMBO_ATTR_NAMESPACE_XML: return std::string("xml:") + attr->name;
    case GUMBO_ATTR_NAMESPACE_XMLNS:
      // The default namespace declaration has no prefix; adding one would give "xmlns:xmlns".
      return std::string_view(attr->name) == "xmlns" ? std::string("xmlns") : std::string("xmlns:") + attr->name;
    default: return attr->name;
  }
}

void write_start_tag(std::string& out, const GumboNode* element) {
  out += '<';
  out += local_name(element);
  const GumboVector& attrs = element->v.element.attributes;
  for (unsigned i = 0; i < attrs.length; ++i) {
    const auto* attr = static_cast<const GumboAttribute*>(attrs.data[i]);
    out += ' ';
    out += attribute_name(attr);
    out += "=\"";
    // The value is held decoded, so it is escaped again; a bare quote in it would end the
    // attribute early.
    escape_into(out, attr->value, true);
    out += '"';
  }
  out += '>';
}

const GumboVector* children_of(const GumboNode* node) {
  if (is_element(node)) return &node->v.element.children;
  return nullptr;
}

// The first child is a text node starting with a line feed: the parser drops one leading line feed
// of pre, textarea and listing, so one more is written to keep it.
bool needs_leading_newline(const GumboNode* element) {
  // Reads the element fields without a check, so the node must be an element or a template, as it
  // is where write_node calls it.
  const GumboTag tag = element->v.element.tag;
  if (tag != GUMBO_TAG_PRE && tag != GUMBO_TAG_TEXTAREA && tag != GUMBO_TAG_LISTING) return false;
  const GumboVector& kids = element->v.element.children;
  if (kids.length == 0) return false;
  auto text = text_of(static_cast<const GumboNode*>(kids.data[0]));
  return text && !text->empty() && (*text)[0] == '\n';
}

// Writes the node and everything below it. For a p holding "a" and a b element, the stack yields
// p, "a", b, the contents of b, the end of b, then the end of p.
void write_node(std::string& out, const GumboNode* node) {
  // Each entry is a node to open, or (closing) an element whose end tag is due.
  struct Entry {
    const GumboNode* node;
    bool closing;
  };
  std::vector<Entry> stack{{node, false}};
  while (!stack.empty()) {
    Entry entry = stack.back();
    stack.pop_back();
    const GumboNode* n = entry.node;
    if (entry.closing) {
      out += "</";
      out += local_name(n);
      out += '>';
      continue;
    }
    switch (n->type) {
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: {
        write_start_tag(out, n);
        if (n->v.element.tag_namespace == GUMBO_NAMESPACE_HTML && is_void(n->v.element.tag)) break;
        if (needs_leading_newline(n)) out += '\n';
        // The end tag goes on the stack before the children, so it comes off only after all of
        // them and their descendants are written. The children follow in reverse, which makes the
        // first one the next to be popped.
        stack.push_back({n, true});
        const GumboVector* kids = children_of(n);
        for (unsigned i = kids->length; i > 0; --i) stack.push_back({static_cast<const GumboNode*>(kids->data[i - 1]), false});
        break;
      }
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA: {
        const std::string_view text(n->v.text.text);
        // The parent is looked up in the tree and not on the stack, so inner_html of a script
        // still writes its text raw although the script itself is not walked.
        if (has_raw_text(n->parent)) {
          out += text;
        } else {
          escape_into(out, text, false);
        }
        break;
      }
      case GUMBO_NODE_COMMENT:
        out += "<!--";
        out += n->v.text.text;
        out += "-->";
        break;
      // A document adds no tags of its own, and its doctype is not written; only its children are.
      case GUMBO_NODE_DOCUMENT: {
        const GumboVector& kids = n->v.document.children;
        for (unsigned i = kids.length; i > 0; --i) stack.push_back({static_cast<const GumboNode*>(kids.data[i - 1]), false});
        break;
      }
    }
  }
}

}  // namespace

std::string inner_html(const GumboNode* element) {
  std::string out;
  const GumboVector* kids = is_element(element) ? children_of(element) : nullptr;
  if (!kids) return out;
  for (unsigned i = 0; i < kids->length; ++i) write_node(out, static_cast<const GumboNode*>(kids->data[i]));
  return out;
}

std::string outer_html(const GumboNode* node) {
  std::string out;
  if (node) write_node(out, node);
  return out;
}

}  // namespace orvane::html
