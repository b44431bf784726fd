#pragma once

// The kit's controls, for a window issue that wants them all at once.
#include "app/kit/Button.h"
#include "app/kit/DrawnView.h"
#include "app/kit/ImageView.h"
#include "app/kit/Label.h"
#include "app/kit/ListView.h"
#include "app/kit/PopUpButton.h"
#include "app/kit/ProgressIndicator.h"
#include "app/kit/RadioGroup.h"
#include "app/kit/SegmentedControl.h"
#include "app/kit/Slider.h"
#include "app/kit/TextField.h"
#include "app/kit/TextView.h"
#include "app/kit/View.h"
