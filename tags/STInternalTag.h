#pragma once

#include "foundation/containers/XMemBuffer.h"
#include "foundation/text/XStr.h"

// One item of a tag collection: a name, a text value and binary data. A picture or a
// carried RIFF chunk keeps its bytes in Data and leaves Value empty; a plain text
// field leaves Data at size 0. Several values of one field share Value, separated by
// carriage returns.
struct STInternalTag {
  XStr Name;
  XStr Value;
  XMemBuffer Data;
};
