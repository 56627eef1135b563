#include "UtilsRewriteRecovery.h"

bool Utils::HasInterruptedRewrite(const std::string &)
{
    return false;
}

bool Utils::UndoInterruptedRewrite(const std::string &)
{
    return true;
}
