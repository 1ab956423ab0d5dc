// The engine's shared routines in one include: strings, paths, streams, programs, work names.
#pragma once

#include "engine/bounds.h"
#include "engine/paths.h"
#include "engine/programs.h"
#include "engine/report_log.h"
#include "engine/streams.h"
#include "engine/strings.h"
#include "engine/work_names.h"
