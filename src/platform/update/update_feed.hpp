#pragma once

#include "platform/update/update_error.hpp"
#include "platform/update/update_item.hpp"

#include <optional>
#include <string_view>
#include <variant>
#include <vector>

// The update feed: a small RSS 2.0 document with one <item> per release. Each item carries
// its version and display version in the feed's own namespace and the release-notes page as
// the item's <link>:
//
//   <rss version="2.0" xmlns:tarnovel="urn:tarnovel:update:1">
//     <channel>
//       <title>Ťarnovel</title>
//       <item>
//         <title>Ťarnovel 1.2</title>
//         <tarnovel:version>1.2.0</tarnovel:version>
//         <tarnovel:displayVersion>1.2</tarnovel:displayVersion>
//         <link>https://tarnovel.example/releases/1.2</link>
//       </item>
//     </channel>
//   </rss>
namespace tarnovel::platform::UpdateFeed {

inline constexpr std::string_view namespaceURI = "urn:tarnovel:update:1";
// Feeds larger than this are not read (a feed of a few releases is a few kilobytes).
inline constexpr std::size_t maxBytes = 1 << 20;
// Bounds on the markup, so that reading a feed takes a moment whatever it holds (the reader's
// cost grows with the square of an element's attributes). A real feed has a few attributes on
// its root, a few levels and some ten elements a release.
inline constexpr std::size_t maxAttributes = 32;  // on one element
inline constexpr std::size_t maxDepth = 32;
inline constexpr std::size_t maxElements = 20000;

using ParseResult = std::variant<std::vector<UpdateItem>, UpdateError>;

// The items of `document`; a malformedFeed error when it is not such a feed, when its markup
// goes beyond the bounds above, or when an item has no version or a release page that is not
// an https address.
ParseResult parse(std::string_view document);

// The newest item whose version is newer than `currentVersion`, if any.
std::optional<UpdateItem> newest(const std::vector<UpdateItem>& items, std::string_view currentVersion);

}  // namespace tarnovel::platform::UpdateFeed
