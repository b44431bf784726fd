#pragma once

#include "foundation/text/XStr.h"

class XStrList;

// The settings page of an encoder that runs an outside command-line program is described
// by a page template: the lines of the encoder's description file, in which bracketed
// keywords ("[checkbox]", "[combo]", "[radio&slider]", ...) introduce controls followed by
// their parameters, each option carrying the piece of command line it stands for. Only
// the grammar that decides the default command line lives here; the rest of the items
// (captions, images, layout numbers) belong to the page's presentation.
class clEncoderPageTemplate {
public:
    // The command-line arguments the page produces with every control at its default.
    static XStr BuildDefaultCommandLine(const XStrList& items);
};
