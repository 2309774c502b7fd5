#pragma once
// Who this application is: the identifier names its data directory and its credential-store service.
namespace orvane {

inline constexpr const char* kAppIdentifier = "com.orvane.desktop";
inline constexpr const char* kProductName = "Orvane";

}  // namespace orvane
