// The zel framework: include this one header from a plug-in's source.
#pragma once

#include "vst2.h"
#include "text.h"
#include "param.h"
#include "context.h"
#include "plugin.h"
#include "block.h"
#include "midi.h"
#include "state.h"
#include "descriptor.h"
#include "dispatcher.h"
#include "entry.h"
