/*
 * Defines the one run record, starting from its header's defaults.
 */
#include "ui/run.h"

RunRecord run;
