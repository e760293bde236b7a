#pragma once

#include <string>

namespace tarnovel::platform::UpdateBuildSettings {

// The build setting TARNOVEL_UPDATE_FEED_URL; empty when this build checks for no updates.
const std::string& feedURL();

}  // namespace tarnovel::platform::UpdateBuildSettings
