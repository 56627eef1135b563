/*
 * Drops typed-ahead input: at a terminal through the platform layer, elsewhere by reading to the
 * line's end.
 */
#include "UtilsConsole.h"

#include "platform.h"

namespace Utils {

void DiscardPendingInput(FILE *stream)
{
    if (platform::IsTerminalInput(stream)) {
        platform::DropTerminalInput(stream);
        return;
    }
    int c;
    do {
        c = getc(stream);
    } while (c != EOF && c != '\n');
}

} // namespace Utils
