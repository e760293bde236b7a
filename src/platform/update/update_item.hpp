#pragma once

#include <string>

namespace tarnovel::platform {

// One release announced by the update feed.
struct UpdateItem {
    std::string version;          // compared with the running version ("1.2.0")
    std::string displayVersion;   // shown to the user ("1.2"); the version when the feed has none
    std::string releaseNotesURL;  // the release's page (https), opened in the browser

    friend bool operator==(const UpdateItem&, const UpdateItem&) = default;
};

}  // namespace tarnovel::platform
