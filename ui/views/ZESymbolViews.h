#pragma once
// The two symbol views every forecast row carries.
#include "ui/views/ZEWeatherSymbolView.h"
#include "ui/views/ZEWindSymbolView.h"
