/*
 * Keeps the generation stop ids in a static set built once, on the first call.
 */
#include "engine/layer2_config.hpp"

namespace tarnovel::Layer2Config {

const std::unordered_set<std::int32_t>& stopTokenIDs()
{
    static const std::unordered_set<std::int32_t> ids = {151645, 151643, 16805, 85447, 78933, 151450, 128, 27487};
    return ids;
}

}  // namespace tarnovel::Layer2Config
