#pragma once
// What the companion plugin reports about the page builders of a site: which builders it can edit
// and which it found in use. One value type for the plugin's check reply, the cached row of table
// `site_plugin_capabilities` and the plugin-status reply, which all carry these eight flags in this
// order; copying the flags from one to another is one assignment of this part.
namespace orvane {

struct BuilderSupport {
  bool supports_bricks = false;
  bool supports_elementor = false;
  bool supports_wpbakery = false;
  bool supports_beaver = false;
  bool bricks_detected = false;
  bool elementor_detected = false;
  bool wpbakery_detected = false;
  bool beaver_detected = false;

  bool operator==(const BuilderSupport&) const = default;
};

// The flags part of any record that carries them, for copying between records:
// `builder_support(cache) = builder_support(check.capabilities);`
inline BuilderSupport& builder_support(BuilderSupport& record) { return record; }
inline const BuilderSupport& builder_support(const BuilderSupport& record) { return record; }

}  // namespace orvane
