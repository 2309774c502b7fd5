#pragma once
// The refusal texts of a link whose source or target left the public site, as preview and apply give them.
#include <string>

namespace orvane::testing {

inline const std::string kSourceUnpublished =
    "No link can be written: the source post is no longer published on the site. Sync the site once it is "
    "published again.";
inline const std::string kTargetUnpublished =
    "No link can be written: the target post is no longer published on the site. Sync the site once it is "
    "published again.";
inline const std::string kSourceProtected =
    "No link can be written: the source post is now password-protected. Sync the site once its password is "
    "removed.";
inline const std::string kTargetProtected =
    "No link can be written: the target post is now password-protected. Sync the site once its password is "
    "removed.";

}  // namespace orvane::testing
