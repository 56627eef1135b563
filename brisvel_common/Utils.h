// The Utils namespace: free helper functions shared by every subsystem.
// Each family lives in its own header; include this one to get them all.
#ifndef BRISVEL_UTILS_H
#define BRISVEL_UTILS_H

#include "UtilsString.h"
#include "UtilsFile.h"
#include "UtilsRewriteRecovery.h"
#include "UtilsFileLock.h"
#include "UtilsPath.h"
#include "UtilsNumber.h"
#include "UtilsZlib.h"
#include "UtilsXml.h"
#include "UtilsEncoding.h"
#include "UtilsRandom.h"
#include "UtilsDigest.h"
#include "UtilsAes.h"
#include "UtilsSystem.h"
#include "UtilsWide.h"
#include "UtilsConsole.h"

#endif
