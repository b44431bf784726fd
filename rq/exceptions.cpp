/*
 * Maps an error number handed in by the caller to an exception type; errno itself is not read
 * here.
 */
#include "rq/exceptions.h"

#include <cerrno>

namespace RQ {

void throwFileErrorFor(int errorNumber) {
  switch (errorNumber) {
    case ENOTEMPTY:
      throw directory_not_empty();
    case EEXIST:
      throw file_already_exists();
    case ENOENT:
      throw file_not_found();
    default:
      throw file_access_error();
  }
}

}  // namespace RQ
