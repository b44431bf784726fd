#pragma once

#include "foundation/text/XStr.h"

// One element=value pair as KVElemValueList hands it out: copies of the name (without its
// dash) and of the value, which is the empty text for a bare element.
class KVElemValue {
public:
    XStr element;
    XStr value;
};
