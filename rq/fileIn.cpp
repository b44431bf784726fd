/*
 * Supplies the default for sources without attributes: false, with value left untouched.
 */
#include "rq/fileIn.h"

namespace RQ {

bool fileIn::getAttribute(std::string& value, const char* name) { return false; }

}  // namespace RQ
