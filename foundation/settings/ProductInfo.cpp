/*
 * Hands out the build configuration's macros as C strings, so callers need not include it.
 */
#include "foundation/settings/ProductInfo.h"

#include "foundation/settings/ProductInfoConfig.h"

namespace ProductInfo {
const char* Name() { return ORBISYNC_PRODUCT_NAME; }
const char* Version() { return ORBISYNC_PRODUCT_VERSION; }
const char* Platform() { return ORBISYNC_PLATFORM_NAME; }
}  // namespace ProductInfo
