// POSIX side of the platform seam.
#include "platform.h"

// ---- files and folders ----

// ---- directory enumeration ----

// ---- random source ----

// ---- temporary folder ----

// ---- registry ----

// ---- processes ----

// ---- executable version ----

// ---- 16-bit paths ----
