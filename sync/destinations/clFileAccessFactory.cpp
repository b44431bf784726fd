#include "sync/destinations/clFileAccessFactory.h"

#include <new>

#include "sync/destinations/clFileAccessNetworkShare.h"

clFileAccessCommon* clFileAccessFactory::Create(int64_t type) {
  switch (type) {
    case 2:
      return new (std::nothrow) clFileAccessNetworkShare();
    default:
      return nullptr;
  }
}
